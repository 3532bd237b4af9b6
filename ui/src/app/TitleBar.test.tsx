import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../native/invoke";
import { LoadingScreen } from "./LoadingScreen";
import { TitleBar } from "./TitleBar";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));

const invokeMock = vi.mocked(invoke);

beforeEach(() => {
  invokeMock.mockReset();
  invokeMock.mockRejectedValue(new Error("refused"));
});
afterEach(cleanup);

function renderBar() {
  render(
    <TitleBar
      buttons={
        <>
          <button type="button">Settings</button>
          <a href="#x">Link</a>
          <select aria-label="Pick" />
          <input aria-label="Field" />
        </>
      }
    />,
  );
  return document.querySelector(".bv-titlebar") as HTMLElement;
}

describe("TitleBar", () => {
  it("lays out a spacer, the wordmark and the button slot", () => {
    const bar = renderBar();
    expect(bar.className).toBe("bv-cell bv-titlebar");
    expect([...bar.children].map((child) => child.className)).toEqual(["", "bv-wordmark", "bv-titlebar__btns"]);
    expect(bar.querySelector(".bv-wordmark")?.textContent).toBe("briVex");
    expect(bar.querySelector(".bv-titlebar__btns button")?.textContent).toBe("Settings");
  });

  it.each([
    { name: "a primary press on the wordmark moves the window", target: "wordmark", button: 0, detail: 1, asked: ["plugin:window|start_dragging"] },
    { name: "the second press of a double click toggles maximising", target: "wordmark", button: 0, detail: 2, asked: ["plugin:window|toggle_maximize"] },
    { name: "a press on the bar's own cell moves the window", target: "bar", button: 0, detail: 1, asked: ["plugin:window|start_dragging"] },
    { name: "a secondary press does nothing", target: "wordmark", button: 2, detail: 1, asked: [] },
    { name: "a press on a button does nothing", target: "button", button: 0, detail: 2, asked: [] },
    { name: "a press on a link does nothing", target: "link", button: 0, detail: 1, asked: [] },
    { name: "a press on a selection list does nothing", target: "select", button: 0, detail: 1, asked: [] },
    { name: "a press on an input does nothing", target: "input", button: 0, detail: 1, asked: [] },
  ])("$name", ({ target, button, detail, asked }) => {
    const bar = renderBar();
    const element = {
      wordmark: bar.querySelector(".bv-wordmark"),
      bar,
      button: screen.getByRole("button", { name: "Settings" }),
      link: screen.getByText("Link"),
      select: screen.getByLabelText("Pick"),
      input: screen.getByLabelText("Field"),
    }[target] as Element;
    fireEvent.mouseDown(element, { button, detail });
    expect(invokeMock.mock.calls.map(([cmd]) => cmd)).toEqual(asked);
  });
});

describe("LoadingScreen", () => {
  it.each([
    { label: undefined, shown: "Starting" },
    { label: "Loading station", shown: "Loading station" },
  ])("shows $shown under the hidden wordmark and spinner", ({ label, shown }) => {
    render(<LoadingScreen label={label} />);
    expect(document.querySelector(".bv-app.bv-app--fill .bv-titlebar")).not.toBeNull();
    expect(document.querySelector(".bv-cell.bv-loading .bv-loading__text")?.textContent).toBe(shown);
    expect(document.querySelector(".bv-loading__wordmark")?.getAttribute("aria-hidden")).toBe("true");
    expect(document.querySelector(".bv-loading__spinner")?.getAttribute("aria-hidden")).toBe("true");
  });
});
