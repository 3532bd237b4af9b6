import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../native/invoke";
import { checkForUpdates } from "./updates";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));

const invokeMock = vi.mocked(invoke);
const UP_TO_DATE = "briVex is up to date.";
const FAILED = "Couldn't check for updates right now. Please try again later.";
const OFFER = "A new version of briVex is available (0.3.0).\n\nDownload and install it now? The app will restart.";

type Answers = Record<string, () => Promise<unknown>>;

function native(answers: Answers) {
  invokeMock.mockImplementation(async (cmd: string) => {
    const answer = answers[cmd];
    if (!answer) throw new Error(`unexpected ${cmd}`);
    return answer();
  });
}

const calls = () => invokeMock.mock.calls.map(([cmd]) => cmd);

let alert: ReturnType<typeof vi.fn>;
let confirm: ReturnType<typeof vi.fn>;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  invokeMock.mockReset();
  alert = vi.fn();
  confirm = vi.fn(() => true);
  vi.stubGlobal("alert", alert);
  vi.stubGlobal("confirm", confirm);
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const offered = async () => ({ version: "0.3.0", currentVersion: "0.2.1", date: null, body: "Fixes" });
const none = async () => null;
const ok = async () => null;
const fail = (text: string) => async () => Promise.reject(new Error(text));

describe("checkForUpdates", () => {
  it.each([
    { name: "no update, normal", silent: false, check: none, alerts: [UP_TO_DATE] },
    { name: "no update, silent", silent: true, check: none, alerts: [] },
    { name: "no network, normal", silent: false, check: fail("error sending request"), alerts: [FAILED] },
    { name: "no network, silent", silent: true, check: fail("error sending request"), alerts: [] },
  ])("$name", async ({ silent, check, alerts }) => {
    native({ "plugin:updater|check": check });
    await checkForUpdates({ silent });
    expect(alert.mock.calls.map(([text]) => text)).toEqual(alerts);
    expect(confirm).not.toHaveBeenCalled();
    expect(calls()).toEqual(["plugin:updater|check"]);
  });

  it.each([{ silent: false }, { silent: true }])("offers, installs and restarts (silent: $silent)", async ({ silent }) => {
    native({ "plugin:updater|check": offered, "plugin:updater|download_and_install": ok, "plugin:process|restart": ok });
    await checkForUpdates({ silent });
    expect(confirm).toHaveBeenCalledWith(OFFER);
    expect(calls()).toEqual(["plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart"]);
    expect(alert).not.toHaveBeenCalled();
  });

  it("does nothing more when declined, and asks again on the next check", async () => {
    native({ "plugin:updater|check": offered });
    confirm.mockReturnValue(false);
    await checkForUpdates();
    await checkForUpdates();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(calls()).toEqual(["plugin:updater|check", "plugin:updater|check"]);
    expect(alert).not.toHaveBeenCalled();
  });

  it.each([
    { step: "download or install", install: fail("signature verification failed"), restart: ok },
    { step: "restart", install: ok, restart: fail("Failed to restart") },
  ])("reports a failed $step with the same text", async ({ install, restart }) => {
    native({ "plugin:updater|check": offered, "plugin:updater|download_and_install": install, "plugin:process|restart": restart });
    await checkForUpdates();
    expect(alert.mock.calls).toEqual([[FAILED]]);
    expect(consoleError).toHaveBeenCalledWith("update check failed", expect.any(Error));
  });

  it("drops a second request while one runs, and accepts one after it ends", async () => {
    let answerCheck: (value: null) => void = () => undefined;
    native({ "plugin:updater|check": () => new Promise((resolve) => (answerCheck = resolve)) });
    const launch = checkForUpdates({ silent: true });
    await checkForUpdates();
    expect(calls()).toEqual(["plugin:updater|check"]);
    expect(alert).not.toHaveBeenCalled();

    answerCheck(null);
    await launch;
    native({ "plugin:updater|check": none });
    await checkForUpdates();
    expect(calls()).toEqual(["plugin:updater|check", "plugin:updater|check"]);
    expect(alert.mock.calls).toEqual([[UP_TO_DATE]]);
  });
});
