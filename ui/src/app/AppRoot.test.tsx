import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SignInResult, StationConfig } from "../api/types";
import type { ConsoleScreenProps } from "../console/types";
import { invoke, listen } from "../native/invoke";
import type { AuthData } from "../native/types";
import { AppRoot } from "./AppRoot";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));

// The real console drives capture and polls of its own; here it only shows what the root hands it.
vi.mock("../console/ConsoleScreen", () => ({
  ConsoleScreen: (props: ConsoleScreenProps) => (
    <main aria-label="console">
      <h2>{props.stationConfig.name}</h2>
      <span className="status">{props.online ? "online" : "offline"}</span>
      <button onClick={() => void props.onSignOut()}>Sign out</button>
      <button onClick={() => props.onStationUpdate({ ...props.stationConfig, name: "Edited" })}>Edit</button>
    </main>
  ),
}));

const PROFILE = "localhost_8787";
const AUTH: AuthData = { token: "stored-token", expires_at: "2027-01-01T00:00:00Z", station_slug: "night-shift" };
const CACHED: StationConfig = { name: "Cached Name", slug: "night-shift", stream_url: "http://127.0.0.1:8000/live" };
const FRESH: StationConfig = { ...CACHED, name: "Fresh Name", description: "All night long" };

// The native side: the two stored records, and every call in order.
let stored: { auth: AuthData | null; station: StationConfig | null };
let calls: [string, Record<string, unknown> | undefined][];
let menuHandlers: ((event: unknown) => void)[];

// The station service: a queue of answers to GET /station, and every request.
let stationAnswers: (() => Promise<Response>)[];
let requests: { method: string; path: string; authorization?: string }[];

const json = (value: unknown, status = 200) => Promise.resolve(new Response(JSON.stringify(value), { status }));
const offline = () => Promise.reject(new TypeError("Could not connect to server"));
const pending = () => new Promise<Response>(() => undefined);

beforeEach(() => {
  vi.useFakeTimers();
  stored = { auth: null, station: null };
  calls = [];
  menuHandlers = [];
  stationAnswers = [];
  requests = [];
  vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    switch (cmd) {
      case "load_auth_cmd":
        return stored.auth;
      case "load_station_cmd":
        return stored.station;
      case "save_auth_cmd":
        stored.auth = args?.auth as AuthData;
        return null;
      case "save_station_cmd":
        stored.station = args?.station as StationConfig;
        return null;
      case "clear_auth_cmd":
        stored.auth = null;
        return null;
      case "clear_station_cmd":
        stored.station = null;
        return null;
      case "stop_stream_cmd":
        throw new Error("No stream running");
      case "stop_recording_cmd":
        throw new Error("No recording running");
      case "stop_audio_capture":
        return null;
      case "plugin:updater|check":
        return null;
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  });
  vi.mocked(listen).mockImplementation(async (event, handler) => {
    if (event === "menu:check-updates") menuHandlers.push(handler as (event: unknown) => void);
    return () => {
      menuHandlers = menuHandlers.filter((h) => h !== handler);
    };
  });
  vi.stubGlobal(
    "fetch",
    vi.fn((url: string, init: RequestInit = {}) => {
      const path = new URL(url).pathname;
      const headers = (init.headers ?? {}) as Record<string, string>;
      requests.push({ method: init.method ?? "GET", path, authorization: headers.Authorization });
      if (path === "/station") return (stationAnswers.shift() ?? pending)();
      return json({});
    }),
  );
  vi.stubGlobal("alert", vi.fn());
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const flush = () => act(() => vi.advanceTimersByTimeAsync(0));
const commands = () => calls.map(([cmd]) => cmd);
const persistenceCalls = () => commands().filter((cmd) => /_(auth|station)_cmd$|^stop_/.test(cmd));
const consoleName = () => screen.queryByRole("main", { name: "console" })?.querySelector("h2")?.textContent ?? null;
const consoleStatus = () => document.querySelector(".status")?.textContent;
const signInShown = () => screen.queryByText("Sign in to your station") !== null;

describe("AppRoot start-up", () => {
  it("without sign-in data goes from the loading screen to the sign-in screen, asking the service nothing", async () => {
    render(<AppRoot />);
    expect(document.querySelector(".bv-loading__text")?.textContent).toBe("Starting");
    await flush();
    expect(signInShown()).toBe(true);
    expect(requests).toEqual([]);
    expect(calls.filter(([cmd]) => cmd.endsWith("_cmd"))).toEqual([
      ["load_auth_cmd", { profile: PROFILE }],
      ["load_station_cmd", { profile: PROFILE }],
    ]);
  });

  it("with sign-in data and a cached profile shows the console before the service answers, then refreshes", async () => {
    stored = { auth: AUTH, station: CACHED };
    let answer: (response: Response) => void = () => undefined;
    stationAnswers.push(() => new Promise((resolve) => (answer = resolve)));
    render(<AppRoot />);
    await flush();
    expect(consoleName()).toBe("Cached Name");
    expect(requests).toEqual([{ method: "GET", path: "/station", authorization: "Bearer stored-token" }]);

    answer(new Response(JSON.stringify(FRESH)));
    await flush();
    expect(consoleName()).toBe("Fresh Name");
    expect(consoleStatus()).toBe("online");
    expect(stored.station).toEqual(FRESH);
  });

  it("with sign-in data and a cached profile but no network still shows the console, offline", async () => {
    stored = { auth: AUTH, station: CACHED };
    stationAnswers.push(offline);
    render(<AppRoot />);
    await flush();
    expect(consoleName()).toBe("Cached Name");
    expect(consoleStatus()).toBe("offline");
    expect(stored).toEqual({ auth: AUTH, station: CACHED });
  });

  it("with sign-in data, no cached profile and no network shows the sign-in screen and keeps the data", async () => {
    stored = { auth: AUTH, station: null };
    stationAnswers.push(offline);
    render(<AppRoot />);
    await flush();
    expect(signInShown()).toBe(true);
    expect(stored.auth).toEqual(AUTH);
    expect(persistenceCalls()).toEqual(["load_auth_cmd", "load_station_cmd"]);
  });

  it("with sign-in data and no cached profile fetches it, then shows the console and caches it", async () => {
    stored = { auth: AUTH, station: null };
    stationAnswers.push(() => json(FRESH));
    render(<AppRoot />);
    await flush();
    expect(consoleName()).toBe("Fresh Name");
    expect(stored.station).toEqual(FRESH);
  });

  it("with sign-in data the service refuses clears both stored files", async () => {
    stored = { auth: AUTH, station: null };
    stationAnswers.push(() => json({ error: "Invalid token" }, 401));
    render(<AppRoot />);
    await flush();
    expect(signInShown()).toBe(true);
    expect(persistenceCalls()).toEqual(["load_auth_cmd", "load_station_cmd", "clear_auth_cmd", "clear_station_cmd"]);
    expect(stored).toEqual({ auth: null, station: null });
  });

  it("runs the launch update check silently and answers the window menu's check", async () => {
    render(<AppRoot />);
    await flush();
    expect(commands().filter((cmd) => cmd === "plugin:updater|check")).toHaveLength(1);
    expect(window.alert).not.toHaveBeenCalled();

    await act(async () => menuHandlers.forEach((handler) => handler({ event: "menu:check-updates", id: 1, payload: null })));
    await flush();
    expect(window.alert).toHaveBeenCalledWith("briVex is up to date.");

    cleanup();
    expect(menuHandlers).toEqual([]);
  });
});

describe("AppRoot while signed in", () => {
  async function signedIn() {
    stored = { auth: AUTH, station: CACHED };
    stationAnswers.push(() => json(CACHED));
    render(<AppRoot />);
    await flush();
    calls = [];
  }

  it("refreshes every 60 s; a 401 stops stream, recording and capture in order, then clears both files", async () => {
    await signedIn();
    stationAnswers.push(() => json(FRESH));
    await act(() => vi.advanceTimersByTimeAsync(59_999));
    expect(consoleName()).toBe("Cached Name");
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(consoleName()).toBe("Fresh Name");

    stationAnswers.push(() => json({ error: "Token revoked" }, 401));
    calls = [];
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(persistenceCalls()).toEqual([
      "stop_stream_cmd",
      "stop_recording_cmd",
      "stop_audio_capture",
      "clear_auth_cmd",
      "clear_station_cmd",
    ]);
    expect(signInShown()).toBe(true);
    expect(stored).toEqual({ auth: null, station: null });

    // Signed out: no more refreshes.
    const before = requests.length;
    await act(() => vi.advanceTimersByTimeAsync(180_000));
    expect(requests.length).toBe(before);
  });

  it("keeps the sign-in through other failures of the refresh", async () => {
    await signedIn();
    stationAnswers.push(() => json({ error: "Service unavailable" }, 503));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(consoleName()).toBe("Cached Name");
    expect(consoleStatus()).toBe("offline");
    expect(stored.auth).toEqual(AUTH);
  });

  it("goes offline on the offline event and refreshes on the online event", async () => {
    await signedIn();
    expect(consoleStatus()).toBe("online");
    act(() => void window.dispatchEvent(new Event("offline")));
    expect(consoleStatus()).toBe("offline");

    stationAnswers.push(() => json(FRESH));
    act(() => void window.dispatchEvent(new Event("online")));
    await flush();
    expect(consoleName()).toBe("Fresh Name");
    expect(consoleStatus()).toBe("online");
  });

  it("hands console edits straight to the console without caching them", async () => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    expect(consoleName()).toBe("Edited");
    expect(commands()).not.toContain("save_station_cmd");
  });

  it("signs out: stops the outputs, tells the service, clears both files", async () => {
    await signedIn();
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();
    expect(signInShown()).toBe(true);
    expect(persistenceCalls()).toEqual([
      "stop_stream_cmd",
      "stop_recording_cmd",
      "stop_audio_capture",
      "clear_auth_cmd",
      "clear_station_cmd",
    ]);
    expect(requests.at(-1)).toEqual({ method: "POST", path: "/auth/sign-out", authorization: "Bearer stored-token" });
    expect(stored).toEqual({ auth: null, station: null });
  });

  it("drops a refresh answer that arrives after sign-out", async () => {
    await signedIn();
    let answer: (response: Response) => void = () => undefined;
    stationAnswers.push(() => new Promise((resolve) => (answer = resolve)));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await flush();

    answer(new Response(JSON.stringify(FRESH)));
    await flush();
    expect(signInShown()).toBe(true);
    expect(stored).toEqual({ auth: null, station: null });
  });
});

describe("AppRoot sign-in", () => {
  const RESULT: SignInResult = {
    token: "new-token",
    expires_at: "2027-02-01T00:00:00Z",
    station: {
      name: "Night Shift",
      slug: "night-shift",
      stream_url: "http://127.0.0.1:8000/live",
      credentials: { host: "127.0.0.1", port: 8000, mount: "/live", password: "src" },
      description: "not part of the provisional profile",
    },
  };

  it("stores the sign-in, shows the console with a provisional profile, then the full one", async () => {
    render(<AppRoot />);
    await flush();
    vi.mocked(fetch).mockImplementation((url: string | URL | Request, init: RequestInit = {}) => {
      const path = new URL(String(url)).pathname;
      requests.push({ method: init.method ?? "GET", path });
      if (path === "/auth/verify-otp") return json(RESULT);
      if (path === "/station") return (stationAnswers.shift() ?? pending)();
      return json({});
    });
    let answer: (response: Response) => void = () => undefined;
    stationAnswers.push(() => new Promise((resolve) => (answer = resolve)));

    fireEvent.change(screen.getByLabelText("Station Email"), { target: { value: "op@station.example" } });
    fireEvent.click(screen.getByRole("button", { name: "Request Code" }));
    await flush();
    fireEvent.paste(document.querySelector(".bv-otp")!, { clipboardData: { getData: () => "123456" } });
    await flush();

    expect(consoleName()).toBe("Night Shift");
    expect(consoleStatus()).toBe("online");
    expect(calls).toContainEqual([
      "save_auth_cmd",
      { auth: { token: "new-token", expires_at: "2027-02-01T00:00:00Z", station_slug: "night-shift" }, profile: PROFILE },
    ]);
    expect(stored.station).toEqual({
      name: "Night Shift",
      slug: "night-shift",
      stream_url: "http://127.0.0.1:8000/live",
      credentials: RESULT.station.credentials,
    });

    answer(new Response(JSON.stringify({ ...FRESH, name: "Night Shift" })));
    await flush();
    expect(stored.station).toEqual({ ...FRESH, name: "Night Shift" });
  });
});
