import { describe, expect, it } from "vitest";
import { DEFAULT_THEME, isFullColor, normalizeColor, pickerColor } from "./colors";

describe("normalizeColor", () => {
  it.each([
    ["C8FF65", "#c8ff65"],
    ["#C8FF65", "#c8ff65"],
    ["  c8ff65 ", "#c8ff65"],
    ["abc", "#abc"],
    ["#", "#"],
    ["", ""],
    ["   ", ""],
    ["c8ff65ff", "#c8ff65"],
    ["#c8ff65ff", "#c8ff65"],
  ])("%j is stored as %j", (typed, stored) => {
    expect(normalizeColor(typed)).toBe(stored);
  });
});

describe("colour picker", () => {
  it.each([
    ["#c8ff65", true],
    ["#C8FF65", true],
    ["#abc", false],
    ["c8ff65", false],
    ["#c8ff6g", false],
    ["#c8ff650", false],
  ])("%j is a full colour: %s", (text, full) => {
    expect(isFullColor(text)).toBe(full);
  });

  it("shows a full colour in lower case and the default for an unfinished or missing one", () => {
    expect(pickerColor("#AABBCC", "bg")).toBe("#aabbcc");
    expect(pickerColor("#abc", "accent")).toBe(DEFAULT_THEME.accent);
    expect(pickerColor("", "text")).toBe(DEFAULT_THEME.text);
    expect(pickerColor(undefined, "bg")).toBe("#121212");
  });
});
