import { describe, expect, it } from "vitest";
import { countdownText, keptDigit, normalizeEmail, pastedDigits } from "./signInRules";

describe("sign-in rules", () => {
  it.each([
    ["  Op@Station.EXAMPLE \t", "op@station.example"],
    ["   ", ""],
  ])("normalizeEmail(%j) = %j", (typed, sent) => {
    expect(normalizeEmail(typed)).toBe(sent);
  });

  it.each([
    ["7", "7"],
    ["37", "7"],
    ["a", ""],
    ["4a", "4"],
    ["", ""],
    ["٣", ""],
  ])("keptDigit(%j) = %j", (typed, kept) => {
    expect(keptDigit(typed)).toBe(kept);
  });

  it.each([
    ["123 456", ["1", "2", "3", "4", "5", "6"]],
    ["code: 98-76-54-32", ["9", "8", "7", "6", "5", "4"]],
    ["1a2", ["1", "2"]],
    ["no digits", []],
  ])("pastedDigits(%j)", (text, digits) => {
    expect(pastedDigits(text)).toEqual(digits);
  });

  it.each([
    [600, "expires in 10:00"],
    [599, "expires in 9:59"],
    [61, "expires in 1:01"],
    [9, "expires in 0:09"],
    [0, "code expired"],
  ])("countdownText(%i) = %j", (seconds, text) => {
    expect(countdownText(seconds)).toBe(text);
  });
});
