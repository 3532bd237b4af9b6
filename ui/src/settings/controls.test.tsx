import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SaveStateLabel } from "./SaveStateLabel";
import { SelectMenu } from "./SelectMenu";
import { SettingsFrame } from "./SettingsFrame";
import { SettingsTabs } from "./SettingsTabs";
import { Toggle } from "./Toggle";
import type { AutosaveState } from "./useAutosave";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(async () => null), listen: vi.fn() }));

afterEach(cleanup);

const RATES = [
  { value: "48000", label: "48 kHz" },
  { value: "44100", label: "44.1 kHz" },
];

function renderSelect(value: string, disabled = false) {
  const onChange = vi.fn();
  render(
    <div>
      <span data-testid="outside">elsewhere</span>
      <SelectMenu label="Sample Rate" value={value} options={RATES} onChange={onChange} disabled={disabled} />
    </div>,
  );
  return { onChange, button: screen.getByRole("button", { name: "Sample Rate" }) };
}

describe("SelectMenu", () => {
  it.each([
    ["48000", "48 kHz"],
    ["44100", "44.1 kHz"],
    ["96000", "96000"],
    ["", ""],
  ])("value %j shows %j", (value, shown) => {
    const { button } = renderSelect(value);
    expect(button.querySelector(".bv-sel__label")?.textContent).toBe(shown);
  });

  it("opens a list of the options in order, marking the current one", () => {
    const { button } = renderSelect("44100");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(button);
    expect(button.className).toBe("bv-sel__btn bv-sel__btn--open");
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const options = screen.getAllByRole("option");
    expect(options.map((option) => option.textContent)).toEqual(["48 kHz", "44.1 kHz"]);
    expect(options.map((option) => option.getAttribute("aria-selected"))).toEqual(["false", "true"]);
    expect(options.map((option) => option.className)).toEqual(["bv-sel__opt", "bv-sel__opt bv-sel__opt--sel"]);
    fireEvent.click(button);
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("calls onChange with the chosen option's value and closes", () => {
    const { button, onChange } = renderSelect("96000");
    fireEvent.click(button);
    fireEvent.click(screen.getByRole("option", { name: "44.1 kHz" }));
    expect(onChange).toHaveBeenCalledExactlyOnceWith("44100");
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(screen.getByTestId("outside"))],
  ])("closes without a choice on %s", (_, close) => {
    const { button, onChange } = renderSelect("48000");
    fireEvent.click(button);
    close();
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it("stays open on a press inside it and on other keys", () => {
    const { button } = renderSelect("48000");
    fireEvent.click(button);
    fireEvent.mouseDown(screen.getByRole("listbox"));
    fireEvent.keyDown(document, { key: "ArrowDown" });
    expect(screen.getByRole("listbox")).toBeTruthy();
  });

  it("does nothing while disabled, and closes when it becomes disabled", () => {
    const onChange = vi.fn();
    const { rerender } = render(<SelectMenu label="Rate" value="48000" options={RATES} onChange={onChange} />);
    fireEvent.click(screen.getByRole("button", { name: "Rate" }));
    expect(screen.getByRole("listbox")).toBeTruthy();
    rerender(<SelectMenu label="Rate" value="48000" options={RATES} onChange={onChange} disabled />);
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Rate" }));
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("Toggle", () => {
  it.each([true, false])("checked=%s reports its state and asks for the opposite", (checked) => {
    const onChange = vi.fn();
    render(<Toggle label="Split Files" checked={checked} onChange={onChange} />);
    const toggle = screen.getByRole("button", { name: "Split Files" });
    expect(toggle.getAttribute("aria-pressed")).toBe(String(checked));
    expect(toggle.className).toBe(checked ? "bv-toggle bv-toggle--on" : "bv-toggle");
    expect(toggle.querySelector(".bv-toggle__thumb")).not.toBeNull();
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledExactlyOnceWith(!checked);
  });
});

describe("SettingsTabs", () => {
  it("lists Schedule, Station and Setup, marks the current one and reports presses by id", () => {
    const onChange = vi.fn();
    render(<SettingsTabs view="station" onChange={onChange} />);
    const tabs = screen.getAllByRole("tab");
    expect(screen.getByRole("tablist").className).toBe("bv-tabs");
    expect(tabs.map((tab) => tab.textContent)).toEqual(["Schedule", "Station", "Setup"]);
    expect(tabs.map((tab) => tab.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    expect(tabs.map((tab) => tab.className)).toEqual(["bv-tab", "bv-tab bv-tab--on", "bv-tab"]);
    tabs.forEach((tab) => fireEvent.click(tab));
    expect(onChange.mock.calls).toEqual([["schedule"], ["station"], ["setup"]]);
  });
});

describe("save-state label", () => {
  it.each([
    ["idle", ""],
    ["saving", "Saving"],
    ["saved", "Saved ✓"],
    ["error", "Save failed"],
  ] as [AutosaveState, string][])("%s reads %j", (state, text) => {
    const { container } = render(<SaveStateLabel state={state} />);
    const label = container.firstElementChild!;
    expect(label.tagName).toBe("SPAN");
    expect(label.className).toBe(`bv-savestate bv-savestate--${state}`);
    expect(label.textContent).toBe(text);
  });
});

describe("settings frame", () => {
  function Frame({ saveState, error }: { saveState?: AutosaveState; error?: string | null }) {
    const [view, setView] = useState<string>("setup");
    return (
      <>
        <output data-testid="view">{view}</output>
        <SettingsFrame view="setup" onChangeView={setView} saveState={saveState} error={error}>
          <section className="bv-section">sections</section>
        </SettingsFrame>
      </>
    );
  }

  it("draws title bar, tab header, error line and scrolling area in that order", () => {
    const { container } = render(<Frame error="Failed to save config: denied" />);
    const inner = container.querySelector(".bv-settings > .bv-settings__inner")!;
    expect([...inner.children].map((child) => child.className)).toEqual([
      "bv-cell bv-titlebar",
      "bv-settings__header bv-settings__header--tabs",
      "bv-settings__err",
      "bv-settings__scroll",
    ]);
    expect(inner.querySelector(".bv-settings__err")!.textContent).toBe("Failed to save config: denied");
    expect(inner.querySelector(".bv-settings__scroll")!.textContent).toBe("sections");
    expect(inner.querySelector(".bv-titlebar__btns")!.children).toHaveLength(0);
  });

  it.each([
    [undefined, ["bv-tabs", "bv-icon-btn"]],
    ["saved", ["bv-tabs", "bv-savestate bv-savestate--saved", "bv-icon-btn"]],
  ] as [AutosaveState | undefined, string[]][])("with save state %s the header holds %j", (saveState, classes) => {
    const { container } = render(<Frame saveState={saveState} error={null} />);
    const header = container.querySelector(".bv-settings__header")!;
    expect([...header.children].map((child) => child.className)).toEqual(classes);
    expect(container.querySelector(".bv-settings__err")).toBeNull();
  });

  it("closes to the broadcast view", () => {
    render(<Frame />);
    fireEvent.click(screen.getByTitle("Close settings"));
    expect(screen.getByTestId("view").textContent).toBe("broadcast");
  });
});
