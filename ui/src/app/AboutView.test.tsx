import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../native/invoke";
import { AboutView } from "./AboutView";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));

const invokeMock = vi.mocked(invoke);
const versionLine = () => document.querySelector(".bv-about__version")?.textContent;

beforeEach(() => {
  invokeMock.mockReset();
  vi.stubGlobal("alert", vi.fn());
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("AboutView", () => {
  it("holds a no-break space until the version arrives, then shows it", async () => {
    let answer: (version: string) => void = () => undefined;
    invokeMock.mockImplementation((cmd) => (cmd === "plugin:app|version" ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null)));
    render(<AboutView />);
    expect(versionLine()).toBe("\u00a0");
    await act(async () => answer("0.2.1"));
    expect(versionLine()).toBe("Version 0.2.1");
    expect(invokeMock.mock.calls.filter(([cmd]) => cmd === "plugin:app|version")).toHaveLength(1);
  });

  it("keeps the no-break space when the version cannot be asked", async () => {
    invokeMock.mockRejectedValue(new Error("refused"));
    render(<AboutView />);
    await act(async () => undefined);
    expect(versionLine()).toBe("\u00a0");
  });

  it("opens the help page and the web site, ignoring the opener's failures", async () => {
    invokeMock.mockImplementation(async (cmd) => {
      if (cmd === "plugin:opener|open_url") throw new Error("no handler");
      return "0.2.1";
    });
    render(<AboutView />);
    fireEvent.click(screen.getByRole("button", { name: "Help" }));
    fireEvent.click(screen.getByRole("button", { name: "Website" }));
    await act(async () => undefined);
    expect(invokeMock.mock.calls.filter(([cmd]) => cmd === "plugin:opener|open_url")).toEqual([
      ["plugin:opener|open_url", { url: "https://brivex.invalid/help" }],
      ["plugin:opener|open_url", { url: "https://brivex.invalid" }],
    ]);
  });

  it("checks for updates in the normal form", async () => {
    invokeMock.mockImplementation(async (cmd) => (cmd === "plugin:updater|check" ? null : "0.2.1"));
    render(<AboutView />);
    fireEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
    await act(async () => undefined);
    expect(window.alert).toHaveBeenCalledWith("briVex is up to date.");
  });

  it("moves the window on a primary press outside the buttons only", async () => {
    invokeMock.mockResolvedValue(null);
    render(<AboutView />);
    const drags = () => invokeMock.mock.calls.filter(([cmd]) => cmd === "plugin:window|start_dragging").length;
    fireEvent.mouseDown(document.querySelector(".bv-about__name")!, { button: 0 });
    expect(drags()).toBe(1);
    fireEvent.mouseDown(document.querySelector(".bv-about__name")!, { button: 0, detail: 2 });
    expect(drags()).toBe(2);
    fireEvent.mouseDown(document.querySelector(".bv-about__name")!, { button: 1 });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Help" }), { button: 0 });
    expect(drags()).toBe(2);
    expect(invokeMock.mock.calls.map(([cmd]) => cmd)).not.toContain("plugin:window|toggle_maximize");
  });
});
