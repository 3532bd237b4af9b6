#!/usr/bin/env node
// Requests a second that the local station service answers with many sign-in codes pending.
//   node bench/station-service/pending_codes.mjs [PENDING] [REQUESTS]
// Starts the service (as the run command does, in its own process) on a free loopback port,
// asks PENDING codes (default 10 000) for distinct addresses, then times REQUESTS (default
// 20 000) more code requests for those same addresses in turn (so PENDING stay pending) over 8
// keep-alive connections. Bounded in count; loopback only.
import { spawn } from "node:child_process";
import http from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// BRIVEX_STATION_SERVICE names another server.mjs, to compare with an older one.
const kServer =
  process.env.BRIVEX_STATION_SERVICE ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tools", "station-service", "server.mjs");
const pending = Number(process.argv[2] ?? 10_000);
const requests = Number(process.argv[3] ?? 20_000);
const kConnections = 8;

const child = spawn(process.execPath, [kServer, "--port", "0"], { stdio: ["ignore", "ignore", "pipe"] });
const port = await new Promise((resolve, reject) => {
  let text = "";
  const timer = setTimeout(() => reject(new Error(`the service did not start: ${text}`)), 10_000);
  child.stderr.on("data", (chunk) => {
    text += chunk;
    const match = /listening on http:\/\/127\.0\.0\.1:([0-9]+)/.exec(text);
    if (match) {
      clearTimeout(timer);
      // The codes it prints are not read; keep the pipe flowing.
      child.stderr.removeAllListeners("data");
      child.stderr.resume();
      resolve(Number(match[1]));
    }
  });
});

const agent = new http.Agent({ keepAlive: true, maxSockets: kConnections });

function requestCode(index) {
  const body = JSON.stringify({ email: `bench${index % pending}@station.test` });
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path: "/auth/request-otp",
        agent,
        headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
      },
      (reply) => {
        reply.resume();
        reply.on("end", () => (reply.statusCode === 200 ? resolve() : reject(new Error(`answer ${reply.statusCode}`))));
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

async function run(first, count) {
  let next = first;
  const end = first + count;
  const worker = async () => {
    while (next < end) await requestCode(next++);
  };
  const started = process.hrtime.bigint();
  await Promise.all(Array.from({ length: kConnections }, worker));
  return Number(process.hrtime.bigint() - started) / 1e9;
}

try {
  const fill = await run(0, pending);
  console.log(`filled ${pending} pending codes in ${fill.toFixed(2)} s (${Math.round(pending / fill)} requests/s)`);
  const seconds = await run(pending, requests);
  console.log(`${requests} code requests with ${pending} pending: ${seconds.toFixed(2)} s, ${Math.round(requests / seconds)} requests/s`);
} finally {
  agent.destroy();
  child.kill("SIGTERM");
}
