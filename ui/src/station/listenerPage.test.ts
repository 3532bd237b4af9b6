import { describe, expect, it } from "vitest";
import { webDomain } from "../config";
import { listenerPageHost, listenerPageUrl } from "./listenerPage";

describe("listenerPageUrl", () => {
  it.each([
    ["night-shift", `https://night-shift.${webDomain}`],
    ["Radio42", `https://Radio42.${webDomain}`],
    ["a".repeat(63), `https://${"a".repeat(63)}.${webDomain}`],
    // Each of these would make the opener go to a host other than the station's page.
    ["evil.example/", null],
    ["evil.example/x", null],
    ["user@evil.example", null],
    ["evil.example#", null],
    ["evil.example?", null],
    ["evil.example:443", null],
    ["two.labels", null],
    ["", null],
    [" night", null],
    ["night\n", null],
    ["nüit", null],
    ["a".repeat(64), null],
  ])("%j gives %s", (slug, url) => {
    expect(listenerPageUrl(slug)).toBe(url);
  });

  it("names the host the link shows", () => {
    expect(listenerPageHost("night-shift")).toBe(`night-shift.${webDomain}`);
  });
});
