import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { kCodeLifetimeMs } from "../lib/otp.mjs";
import { kInvalidTokenText, kMissingTokenText, kTokenLifetimeMs } from "../lib/sessions.mjs";
import { kWrongCodeBudget, kWrongCodeWindowMs } from "../lib/wrong-code-budget.mjs";
import { kStartTime, startService } from "../test-support/service.mjs";

function wrongCode(code) {
  return code === "000000" ? "000001" : "000000";
}

describe("sign-in with a one-time code", () => {
  let service;
  before(async () => {
    service = await startService();
  });
  after(() => service.close());

  test("a code requested for an address signs that address in, once", async () => {
    const requested = await service.request("POST", "/auth/request-otp", { body: { email: "  Presenter@Station.TEST " } });
    assert.equal(requested.status, 200);
    // Keyed and printed as the studio sends it: trimmed and lower-cased.
    const code = service.codeFor("presenter@station.test");

    const verified = await service.request("POST", "/auth/verify-otp", {
      body: { email: "presenter@station.test", code },
    });
    assert.equal(verified.status, 200, verified.text);
    const { token, expires_at: expiresAt, station } = verified.json;
    assert.match(token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(Date.parse(expiresAt), kStartTime + kTokenLifetimeMs);
    assert.deepEqual(station.credentials, { host: "127.0.0.1", port: 8123, mount: "/live", password: "source-secret" });
    assert.equal(station.name, "Test FM");
    assert.equal(station.slug, "test-fm");
    assert.equal(station.stream_url, "http://127.0.0.1:8123/live");

    const profile = await service.request("GET", "/station", { token });
    assert.equal(profile.status, 200);

    const again = await service.request("POST", "/auth/verify-otp", { body: { email: "presenter@station.test", code } });
    assert.equal(again.status, 401);
    assert.equal(again.json.error, "No code is pending for this address. Request a new code.");
  });

  test("two sign-ins get two different tokens", async () => {
    const first = await service.signIn("twice@station.test");
    const second = await service.signIn("twice@station.test");
    assert.notEqual(first, second);
    for (const token of [first, second]) {
      assert.equal((await service.request("GET", "/station", { token })).status, 200);
    }
  });

  test("malformed sign-in requests are refused with a 400 and a reason", async () => {
    const cases = [
      ["/auth/request-otp", {}, "email must be text"],
      ["/auth/request-otp", { email: 42 }, "email must be text"],
      ["/auth/request-otp", { email: "   " }, "Enter a valid email address"],
      ["/auth/request-otp", { email: "no-at-sign" }, "Enter a valid email address"],
      ["/auth/request-otp", { email: "a@b@c" }, "Enter a valid email address"],
      ["/auth/request-otp", { email: "a b@c.d" }, "Enter a valid email address"],
      ["/auth/request-otp", { email: "a@c.d\u001b[2J" }, "Enter a valid email address"],
      ["/auth/verify-otp", { email: "x@y.z", code: "12345" }, "code must be six digits"],
      ["/auth/verify-otp", { email: "x@y.z", code: "1234567" }, "code must be six digits"],
      ["/auth/verify-otp", { email: "x@y.z", code: "12a456" }, "code must be six digits"],
      ["/auth/verify-otp", { email: "x@y.z", code: 123456 }, "code must be six digits"],
      ["/auth/verify-otp", { code: "123456" }, "email must be text"],
    ];
    for (const [path, body, error] of cases) {
      const reply = await service.request("POST", path, { body });
      assert.equal(reply.status, 400, `${path} ${JSON.stringify(body)}`);
      assert.equal(reply.json.error, error, `${path} ${JSON.stringify(body)}`);
    }
    assert.ok(!service.lines.some((line) => line.includes("\u001b")), "nothing unprintable reaches the terminal");
  });

  test("five wrong codes void the code, and each wrong try says how many are left", async () => {
    const email = "guesser@station.test";
    await service.request("POST", "/auth/request-otp", { body: { email } });
    const code = service.codeFor(email);
    const answers = [];
    for (let i = 0; i < 5; i += 1) {
      const reply = await service.request("POST", "/auth/verify-otp", { body: { email, code: wrongCode(code) } });
      assert.equal(reply.status, 401);
      answers.push(reply.json.error);
    }
    assert.deepEqual(answers, [
      "Invalid code. 4 tries left.",
      "Invalid code. 3 tries left.",
      "Invalid code. 2 tries left.",
      "Invalid code. 1 try left.",
      "Too many wrong codes. Request a new code.",
    ]);
    const right = await service.request("POST", "/auth/verify-otp", { body: { email, code } });
    assert.equal(right.status, 401, "the right code no longer works");

    // A new code starts with a fresh count.
    await service.request("POST", "/auth/request-otp", { body: { email } });
    const fresh = service.codeFor(email);
    for (let i = 0; i < 4; i += 1) {
      await service.request("POST", "/auth/verify-otp", { body: { email, code: wrongCode(fresh) } });
    }
    const signedIn = await service.request("POST", "/auth/verify-otp", { body: { email, code: fresh } });
    assert.equal(signedIn.status, 200, "four wrong tries still leave the code usable");
  });

  test("wrong tries for one address leave another address's code alone", async () => {
    await service.request("POST", "/auth/request-otp", { body: { email: "a@station.test" } });
    await service.request("POST", "/auth/request-otp", { body: { email: "b@station.test" } });
    const codeA = service.codeFor("a@station.test");
    for (let i = 0; i < 5; i += 1) {
      await service.request("POST", "/auth/verify-otp", { body: { email: "b@station.test", code: wrongCode(codeA) } });
    }
    const reply = await service.request("POST", "/auth/verify-otp", { body: { email: "a@station.test", code: codeA } });
    assert.equal(reply.status, 200);
  });

  test("a new request voids the address's earlier code", async () => {
    const email = "resend@station.test";
    await service.request("POST", "/auth/request-otp", { body: { email } });
    const first = service.codeFor(email);
    let second = first;
    // The same six digits twice in a row is possible; ask until they differ.
    while (second === first) {
      await service.request("POST", "/auth/request-otp", { body: { email } });
      second = service.codeFor(email);
    }
    const old = await service.request("POST", "/auth/verify-otp", { body: { email, code: first } });
    assert.equal(old.status, 401);
    assert.equal(old.json.error, "Invalid code. 4 tries left.");
    const current = await service.request("POST", "/auth/verify-otp", { body: { email, code: second } });
    assert.equal(current.status, 200);
  });
});

describe("lifetimes", () => {
  let service;
  before(async () => {
    service = await startService();
  });
  after(() => service.close());

  test("a code is valid for ten minutes", async () => {
    await service.request("POST", "/auth/request-otp", { body: { email: "early@station.test" } });
    await service.request("POST", "/auth/request-otp", { body: { email: "late@station.test" } });
    service.advance(kCodeLifetimeMs - 1);
    const early = await service.request("POST", "/auth/verify-otp", {
      body: { email: "early@station.test", code: service.codeFor("early@station.test") },
    });
    assert.equal(early.status, 200);
    service.advance(1);
    const late = await service.request("POST", "/auth/verify-otp", {
      body: { email: "late@station.test", code: service.codeFor("late@station.test") },
    });
    assert.equal(late.status, 401);
    assert.equal(late.json.error, "That code has expired. Request a new code.");
  });

  test("a token stops working at its expires_at", async () => {
    const token = await service.signIn("expiring@station.test");
    service.advance(kTokenLifetimeMs - 1);
    assert.equal((await service.request("GET", "/station", { token })).status, 200);
    service.advance(1);
    const reply = await service.request("GET", "/station", { token });
    assert.equal(reply.status, 401);
    assert.equal(reply.json.error, kInvalidTokenText);
  });
});

describe("tokens", () => {
  let service;
  before(async () => {
    service = await startService();
  });
  after(() => service.close());

  test("sign-out revokes that token and no other", async () => {
    const leaving = await service.signIn("leaving@station.test");
    const staying = await service.signIn("staying@station.test");
    const out = await service.request("POST", "/auth/sign-out", { token: leaving, body: {} });
    assert.equal(out.status, 200);
    assert.deepEqual(out.json, {});
    const refused = await service.request("GET", "/station", { token: leaving });
    assert.equal(refused.status, 401);
    assert.equal(refused.json.error, kInvalidTokenText);
    assert.equal((await service.request("GET", "/station", { token: staying })).status, 200);
    const twice = await service.request("POST", "/auth/sign-out", { token: leaving, body: {} });
    assert.equal(twice.status, 401);
  });

  test("every private endpoint answers 401 with a reason to a missing, unknown or foreign credential", async () => {
    const endpoints = [
      ["GET", "/station", undefined],
      ["PATCH", "/station", { description: "x" }],
      ["POST", "/station/logo", { contentType: "image/png", size: 10 }],
      ["POST", "/auth/sign-out", {}],
    ];
    const credentials = [
      [{}, kMissingTokenText],
      [{ Authorization: "Bearer not-a-token" }, kInvalidTokenText],
      [{ Authorization: "Basic dXNlcjpwYXNz" }, kMissingTokenText],
      [{ Authorization: "Bearer" }, kMissingTokenText],
    ];
    const before = (await service.request("GET", "/station", { token: await service.signIn() })).json;
    for (const [method, path, body] of endpoints) {
      for (const [headers, error] of credentials) {
        const reply = await service.request(method, path, { body, headers });
        const label = `${method} ${path} ${JSON.stringify(headers)}`;
        assert.equal(reply.status, 401, label);
        assert.equal(reply.json.error, error, label);
        assert.equal(reply.headers.get("www-authenticate"), "Bearer", label);
      }
    }
    const afterwards = (await service.request("GET", "/station", { token: await service.signIn() })).json;
    assert.deepEqual(afterwards, before, "refused changes left the profile alone");
  });
});

describe("guessing across addresses", () => {
  let service;
  before(async () => {
    service = await startService();
  });
  after(() => service.close());

  test("the whole service judges a bounded number of wrong codes per window, whatever the addresses", async () => {
    const verify = (email, code) => service.request("POST", "/auth/verify-otp", { body: { email, code } });
    const request = (email) => service.request("POST", "/auth/request-otp", { body: { email } });
    // Each address voids its code after five wrong tries, so the guesser moves on to new ones.
    const guessers = Array.from({ length: kWrongCodeBudget / 5 }, (_, index) => `guesser${index}@station.test`);
    await request("operator@station.test");
    for (const email of guessers) {
      await request(email);
      const wrong = wrongCode(service.codeFor(email));
      for (let i = 0; i < 5; i += 1) assert.equal((await verify(email, wrong)).status, 401);
    }

    const paused = await verify("operator@station.test", service.codeFor("operator@station.test"));
    assert.equal(paused.status, 429, "past the budget not even the right code is judged");
    assert.equal(paused.json.error, "Too many wrong codes were tried on this service. Sign-in is paused; try again in 10 minutes.");
    assert.equal(paused.headers.get("retry-after"), String(kWrongCodeWindowMs / 1000));
    await request("late@station.test");
    assert.equal((await verify("late@station.test", service.codeFor("late@station.test"))).status, 429);

    service.advance(kWrongCodeWindowMs - 60_000);
    const later = await verify("late@station.test", service.codeFor("late@station.test"));
    assert.equal(later.status, 429);
    assert.equal(later.json.error, "Too many wrong codes were tried on this service. Sign-in is paused; try again in 1 minute.");

    service.advance(60_000);
    await request("operator@station.test");
    const signedIn = await verify("operator@station.test", service.codeFor("operator@station.test"));
    assert.equal(signedIn.status, 200, "the pause ends with the window");
  });

  test("pending codes are capped, the oldest dropped first", async (t) => {
    const kCap = 50;
    const capped = await startService({ maxPendingCodes: kCap });
    t.after(() => capped.close());
    const request = (email) => capped.request("POST", "/auth/request-otp", { body: { email } });
    await request("first@station.test");
    await request("second@station.test");
    // The first address asks again: its code is now the newest.
    await request("first@station.test");
    for (let index = 0; index < kCap - 1; index += 1) assert.equal((await request(`flood${index}@station.test`)).status, 200);
    const verify = (email) => capped.request("POST", "/auth/verify-otp", { body: { email, code: capped.codeFor(email) } });
    const dropped = await verify("second@station.test");
    assert.equal(dropped.status, 401);
    assert.equal(dropped.json.error, "No code is pending for this address. Request a new code.");
    assert.equal((await verify("first@station.test")).status, 200);
    assert.equal((await verify(`flood${kCap - 2}@station.test`)).status, 200);
  });
});
