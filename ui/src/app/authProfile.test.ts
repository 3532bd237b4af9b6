import { describe, expect, it } from "vitest";
import { authProfile, profileKeyFor } from "./authProfile";

describe("profileKeyFor", () => {
  it.each([
    { base: "https://api.brivex.invalid", key: null },
    { base: "https://api.brivex.invalid/", key: null },
    { base: "https://api.brivex.invalid:8443", key: "api.brivex.invalid_8443" },
    { base: "http://localhost:8787", key: "localhost_8787" },
    { base: "http://127.0.0.1:8787", key: "127.0.0.1_8787" },
    { base: "https://staging.brivex.invalid", key: "staging.brivex.invalid" },
    // The scheme's own port is no explicit port.
    { base: "https://station.example:443", key: "station.example" },
    { base: "not a url", key: null },
    { base: "", key: null },
  ])("$base -> $key", ({ base, key }) => {
    expect(profileKeyFor(base, "api.brivex.invalid")).toBe(key);
  });

  it("compares the host together with its port", () => {
    expect(profileKeyFor("https://api.brivex.invalid:8443", "api.brivex.invalid:8443")).toBeNull();
  });

  it("is localhost_8787 for the default build", () => {
    expect(authProfile).toBe("localhost_8787");
  });
});
