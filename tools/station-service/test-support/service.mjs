// A station service on a free loopback port with a clock the test moves, and a small client.
import http from "node:http";

import { createStationService, listenStationService } from "../lib/service.mjs";

export const kStartTime = Date.parse("2026-03-01T12:00:00Z");

export const kStation = Object.freeze({
  name: "Test FM",
  slug: "test-fm",
  icecast: { host: "127.0.0.1", port: 8123, mount: "/live", password: "source-secret" },
});

export async function startService({ station = kStation, statusUrl = null, stateFile = null, state = null, maxPendingCodes } = {}) {
  let clock = kStartTime;
  const lines = [];
  const service = createStationService(
    { station, statusUrl, stateFile },
    { now: () => clock, log: (line) => lines.push(line), state, maxPendingCodes },
  );
  const listening = await listenStationService(service, 0);
  const base = `http://127.0.0.1:${listening.port}`;

  async function request(method, path, { body, token, headers = {} } = {}) {
    const sent = { ...headers };
    if (token !== undefined) sent.Authorization = `Bearer ${token}`;
    let payload;
    if (body !== undefined) {
      payload = typeof body === "string" || body instanceof Uint8Array ? body : JSON.stringify(body);
      sent["Content-Type"] ??= "application/json";
    }
    const reply = await fetch(base + path, { method, headers: sent, body: payload });
    const text = await reply.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // Not every answer is JSON (logos); `text` has it.
    }
    return { status: reply.status, headers: reply.headers, json, text };
  }

  /** The code the service printed for `email`, from its "sign-in code for ...: ..." line. */
  function codeFor(email) {
    const pattern = /^sign-in code for (\S+): ([0-9]{6})$/;
    const line = lines.findLast((candidate) => pattern.exec(candidate)?.[1] === email);
    if (!line) throw new Error(`no code printed for ${email}; lines: ${lines.join(" | ")}`);
    return pattern.exec(line)[2];
  }

  async function signIn(email = "operator@station.test") {
    const requested = await request("POST", "/auth/request-otp", { body: { email } });
    if (requested.status !== 200) throw new Error(`request-otp: ${requested.text}`);
    const verified = await request("POST", "/auth/verify-otp", { body: { email, code: codeFor(email) } });
    if (verified.status !== 200) throw new Error(`verify-otp: ${verified.text}`);
    return verified.json.token;
  }

  return {
    base,
    port: listening.port,
    lines,
    request,
    codeFor,
    signIn,
    advance: (ms) => {
      clock += ms;
    },
    close: listening.close,
  };
}

/**
 * A request through node:http, for what fetch will not send: any Host header, a chunked body
 * without a declared length. Resolves on the answer even when the service stops reading early.
 */
export function rawRequest(port, { method = "GET", path = "/", headers = {}, chunks = [] } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port, method, path, headers }, (reply) => {
      const parts = [];
      reply.on("data", (part) => parts.push(part));
      reply.on("end", () => {
        const text = Buffer.concat(parts).toString("utf8");
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {
          // Empty for preflights.
        }
        resolve({ status: reply.statusCode, headers: reply.headers, json, text });
      });
    });
    // Writing into a connection the service closed after answering fails; the answer counts.
    request.on("error", (error) => {
      if (error.code !== "EPIPE" && error.code !== "ECONNRESET") reject(error);
    });
    for (const chunk of chunks) request.write(chunk);
    request.end();
  });
}
