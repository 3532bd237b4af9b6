import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../native/invoke";
import { cacheStation, clearAuth, clearCachedStation, loadAuth, loadCachedStation, saveAuth } from "./persistence";
import { stopAllOutputs } from "./stopAllOutputs";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));

const invokeMock = vi.mocked(invoke);
const STATION = { name: "N", slug: "n", stream_url: "u" };

beforeEach(() => {
  invokeMock.mockReset();
});

describe("persistence wrappers", () => {
  it.each([
    { name: "loadAuth", call: () => loadAuth(), command: "load_auth_cmd", args: {} },
    { name: "loadCachedStation", call: () => loadCachedStation(), command: "load_station_cmd", args: {} },
    { name: "clearAuth", call: () => clearAuth(), command: "clear_auth_cmd", args: {} },
    { name: "clearCachedStation", call: () => clearCachedStation(), command: "clear_station_cmd", args: {} },
    { name: "cacheStation", call: () => cacheStation(STATION), command: "save_station_cmd", args: { station: STATION } },
  ])("$name passes the profile and never fails", async ({ call, command, args }) => {
    invokeMock.mockRejectedValue(new Error("Failed to read config: Permission denied (os error 13)"));
    await expect(call()).resolves.toBeFalsy();
    expect(invokeMock).toHaveBeenCalledWith(command, { ...args, profile: "localhost_8787" });
  });

  it("reads a missing record as none and a stored one as itself", async () => {
    invokeMock.mockResolvedValueOnce(null).mockResolvedValueOnce(STATION);
    await expect(loadAuth()).resolves.toBeNull();
    await expect(loadCachedStation()).resolves.toEqual(STATION);
  });

  it("reports a failed save of the sign-in to the web view's console only", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const failure = new Error("Failed to write auth: No space left on device (os error 28)");
    invokeMock.mockRejectedValue(failure);
    await expect(saveAuth("tok", "2027-01-01", "night-shift")).resolves.toBeUndefined();
    expect(invokeMock).toHaveBeenCalledWith("save_auth_cmd", {
      auth: { token: "tok", expires_at: "2027-01-01", station_slug: "night-shift" },
      profile: "localhost_8787",
    });
    expect(consoleError).toHaveBeenCalledWith("Failed to save login:", failure);
  });
});

describe("stopAllOutputs", () => {
  it("stops stream, recording and capture in order, going on past each failure", async () => {
    invokeMock.mockRejectedValue(new Error("No stream running"));
    await expect(stopAllOutputs()).resolves.toBeUndefined();
    expect(invokeMock.mock.calls.map(([cmd]) => cmd)).toEqual(["stop_stream_cmd", "stop_recording_cmd", "stop_audio_capture"]);
  });

  it("waits for each stop before the next", async () => {
    let finishStream: () => void = () => undefined;
    invokeMock.mockImplementationOnce(() => new Promise((resolve) => (finishStream = () => resolve(null))));
    invokeMock.mockResolvedValue(null);
    const stopping = stopAllOutputs();
    await Promise.resolve();
    expect(invokeMock).toHaveBeenCalledTimes(1);
    finishStream();
    await stopping;
    expect(invokeMock).toHaveBeenCalledTimes(3);
  });
});
