import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { kJsonBodyLimit, kPageOrigin } from "../lib/http.mjs";
import { rawRequest, startService } from "../test-support/service.mjs";

describe("CORS for the studio's page", () => {
  let service;
  let token;
  before(async () => {
    service = await startService();
    token = await service.signIn();
  });
  after(() => service.close());

  test("a preflight from the page allows its methods with Authorization and Content-Type", async () => {
    for (const [path, method] of [
      ["/station", "PATCH"],
      ["/station", "GET"],
      ["/auth/request-otp", "POST"],
      ["/uploads/anything", "PUT"],
    ]) {
      const reply = await rawRequest(service.port, {
        method: "OPTIONS",
        path,
        headers: {
          Origin: kPageOrigin,
          "Access-Control-Request-Method": method,
          "Access-Control-Request-Headers": "authorization,content-type",
        },
      });
      assert.equal(reply.status, 204, path);
      assert.equal(reply.headers["access-control-allow-origin"], kPageOrigin);
      assert.ok(reply.headers["access-control-allow-methods"].split(", ").includes(method), method);
      assert.deepEqual(reply.headers["access-control-allow-headers"].toLowerCase().split(", ").sort(), ["authorization", "content-type"]);
      assert.equal(reply.headers.vary, "Origin");
    }
  });

  test("a preflight from any other origin is refused", async () => {
    for (const origin of ["https://evil.example", "null", undefined]) {
      const headers = { "Access-Control-Request-Method": "GET" };
      if (origin) headers.Origin = origin;
      const reply = await rawRequest(service.port, { method: "OPTIONS", path: "/station", headers });
      assert.equal(reply.status, 403, String(origin));
      assert.equal(reply.headers["access-control-allow-origin"], undefined);
      assert.equal(reply.json.error, `Origin ${origin ?? "(none)"} is not allowed; only brivex://localhost is`);
    }
  });

  test("answers to the page, errors included, carry its origin; public answers are open to all", async () => {
    const page = { Origin: kPageOrigin };
    const cases = [
      [await service.request("GET", "/station", { token, headers: page }), kPageOrigin],
      [await service.request("GET", "/station", { headers: page }), kPageOrigin],
      [await service.request("POST", "/auth/verify-otp", { body: "{", headers: page }), kPageOrigin],
      [await service.request("GET", "/station", { token, headers: { Origin: "https://evil.example" } }), null],
      [await service.request("GET", "/public/live/test-fm", { headers: page }), "*"],
      [await service.request("GET", "/public/live/nobody", { headers: page }), "*"],
    ];
    for (const [reply, allowed] of cases) {
      assert.equal(reply.headers.get("access-control-allow-origin"), allowed, reply.text);
    }
  });
});

describe("routing and bodies", () => {
  let service;
  let token;
  before(async () => {
    service = await startService();
    token = await service.signIn();
  });
  after(() => service.close());

  test("unknown paths are 404 and wrong methods 405, each with a reason", async () => {
    const notFound = await service.request("GET", "/stations");
    assert.equal(notFound.status, 404);
    assert.equal(notFound.json.error, "No such endpoint: /stations");

    const cases = [
      ["DELETE", "/station", "GET, PATCH, OPTIONS"],
      ["GET", "/auth/request-otp", "POST, OPTIONS"],
      ["POST", "/public/live/test-fm", "GET, OPTIONS"],
    ];
    for (const [method, path, allow] of cases) {
      const reply = await service.request(method, path, { token });
      assert.equal(reply.status, 405, `${method} ${path}`);
      assert.equal(reply.headers.get("allow"), allow);
      assert.equal(reply.json.error, `${method} is not allowed on ${path}`);
    }
  });

  test("a body that is not a JSON object is a 400 on every JSON endpoint", async () => {
    const endpoints = [
      ["POST", "/auth/request-otp"],
      ["POST", "/auth/verify-otp"],
      ["POST", "/auth/sign-out"],
      ["PATCH", "/station"],
      ["POST", "/station/logo"],
    ];
    const bodies = [
      ["{\"email\": ", /^Malformed JSON: /],
      ["<html>", /^Malformed JSON: /],
      ["[1, 2]", /^Request body must be a JSON object$/],
      ["null", /^Request body must be a JSON object$/],
      ["\"text\"", /^Request body must be a JSON object$/],
    ];
    for (const [method, path] of endpoints) {
      for (const [body, error] of bodies) {
        const reply = await service.request(method, path, { token, body });
        assert.equal(reply.status, 400, `${method} ${path} ${body}`);
        assert.match(reply.json.error, error, `${method} ${path} ${body}`);
      }
    }
    const empty = await service.request("POST", "/auth/request-otp", { body: "" });
    assert.equal(empty.status, 400);
    assert.equal(empty.json.error, "Request body must be a JSON object");
    // The studio's sign-out may come without a body.
    const signOut = await service.request("POST", "/auth/sign-out", { token: await service.signIn() });
    assert.equal(signOut.status, 200);
  });

  test("bodies over 1 MiB are refused, declared or streamed, and the service carries on", async () => {
    const error = `Request body too large (limit ${kJsonBodyLimit} bytes)`;
    const fits = JSON.stringify({ description: "x".repeat(kJsonBodyLimit - 20) });
    const exactly = fits + " ".repeat(kJsonBodyLimit - Buffer.byteLength(fits));
    assert.equal(Buffer.byteLength(exactly), kJsonBodyLimit);
    const accepted = await service.request("PATCH", "/station", { token, body: exactly });
    assert.equal(accepted.status, 200, "exactly 1 MiB is accepted");

    const declared = await rawRequest(service.port, {
      method: "PATCH",
      path: "/station",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json", "Content-Length": kJsonBodyLimit + 1 },
      chunks: ["{"],
    });
    assert.equal(declared.status, 413);
    assert.equal(declared.json.error, error);

    // No declared length: counted while it streams in.
    const streamed = await rawRequest(service.port, {
      method: "POST",
      path: "/auth/request-otp",
      headers: { "Content-Type": "application/json", "Transfer-Encoding": "chunked" },
      chunks: ['{"email": "', ...Array.from({ length: 17 }, () => "a".repeat(64 * 1024)), '"}'],
    });
    assert.equal(streamed.status, 413);
    assert.equal(streamed.json.error, error);

    const still = await service.request("GET", "/station", { token });
    assert.equal(still.status, 200);
    assert.equal(still.json.description.length, kJsonBodyLimit - 20);
  });
});

describe("only the studio's own requests", () => {
  let service;
  let token;
  before(async () => {
    service = await startService();
    token = await service.signIn();
  });
  after(() => service.close());

  test("a Host other than this service on loopback is refused before anything happens", async () => {
    const port = service.port;
    const refused = ["attacker.example:" + port, "attacker.example", `localhost:${port + 1}`, `127.0.0.2:${port}`, "localhost", `[::2]:${port}`];
    for (const host of refused) {
      const issue = await rawRequest(port, {
        method: "POST",
        path: "/auth/request-otp",
        headers: { Host: host, "Content-Type": "application/json" },
        chunks: [JSON.stringify({ email: "rebound@station.test" })],
      });
      assert.equal(issue.status, 421, host);
      assert.equal(issue.json.error, `Host ${JSON.stringify(host)} is not this service; use http://localhost:${port}`);
      const read = await rawRequest(port, { path: "/station", headers: { Host: host, Authorization: `Bearer ${token}` } });
      assert.equal(read.status, 421, host);
    }
    assert.throws(() => service.codeFor("rebound@station.test"), "no code was issued");
    for (const host of [`localhost:${port}`, `LocalHost:${port}`, `127.0.0.1:${port}`, `[::1]:${port}`]) {
      const reply = await rawRequest(port, { path: "/station", headers: { Host: host, Authorization: `Bearer ${token}` } });
      assert.equal(reply.status, 200, host);
    }
  });

  test("a JSON endpoint takes a body only as application/json", async () => {
    const endpoints = [
      ["POST", "/auth/request-otp", { email: "simple@station.test" }],
      ["POST", "/auth/verify-otp", { email: "simple@station.test", code: "123456" }],
      ["POST", "/auth/sign-out", {}],
      ["PATCH", "/station", { description: "from a form" }],
      ["POST", "/station/logo", { contentType: "image/png", size: 10 }],
    ];
    // What a page on another site may send without asking first, and a missing type.
    const types = ["text/plain", "application/x-www-form-urlencoded", "multipart/form-data; boundary=x", undefined];
    for (const [method, path, body] of endpoints) {
      for (const type of types) {
        const headers = { Authorization: `Bearer ${token}` };
        if (type) headers["Content-Type"] = type;
        const reply = await rawRequest(service.port, { method, path, headers, chunks: [JSON.stringify(body)] });
        assert.equal(reply.status, 415, `${method} ${path} ${type}`);
        assert.equal(reply.json.error, "Content-Type must be application/json");
      }
    }
    assert.throws(() => service.codeFor("simple@station.test"), "no code was issued");
    assert.equal((await service.request("GET", "/station", { token })).json.description, undefined, "nothing was changed");
    const withCharset = await service.request("POST", "/auth/request-otp", {
      body: { email: "typed@station.test" },
      headers: { "Content-Type": "Application/JSON; charset=utf-8" },
    });
    assert.equal(withCharset.status, 200, withCharset.text);
  });
});
