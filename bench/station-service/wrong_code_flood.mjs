#!/usr/bin/env node
// Wrong sign-in codes the local station service judges under a guessing flood.
//   node bench/station-service/wrong_code_flood.mjs [SECONDS] [GUESSERS]
// Starts the service in its own process on a free loopback port; GUESSERS (default 32) each ask
// a code for ever new addresses and try five wrong codes per address, for SECONDS (default 20).
// Prints how many codes were judged (401) and refused unjudged (429), and the judged count
// scaled to 10 minutes. Bounded in time; loopback only.
import { spawn } from "node:child_process";
import http from "node:http";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// BRIVEX_STATION_SERVICE names another server.mjs, to compare with an older one.
const kServer =
  process.env.BRIVEX_STATION_SERVICE ?? join(dirname(fileURLToPath(import.meta.url)), "..", "..", "tools", "station-service", "server.mjs");
const seconds = Number(process.argv[2] ?? 20);
const guessers = Number(process.argv[3] ?? 32);
const kWindowSeconds = 600;

const child = spawn(process.execPath, [kServer, "--port", "0"], { stdio: ["ignore", "ignore", "pipe"] });
const port = await new Promise((resolve, reject) => {
  let text = "";
  const timer = setTimeout(() => reject(new Error(`the service did not start: ${text}`)), 10_000);
  child.stderr.on("data", (chunk) => {
    text += chunk;
    const match = /listening on http:\/\/127\.0\.0\.1:([0-9]+)/.exec(text);
    if (match) {
      clearTimeout(timer);
      child.stderr.removeAllListeners("data");
      child.stderr.resume();
      resolve(Number(match[1]));
    }
  });
});

const agent = new http.Agent({ keepAlive: true, maxSockets: guessers });

function post(path, value) {
  const body = JSON.stringify(value);
  return new Promise((resolve, reject) => {
    const request = http.request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path,
        agent,
        headers: { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) },
      },
      (reply) => {
        reply.resume();
        reply.on("end", () => resolve(reply.statusCode));
      },
    );
    request.on("error", reject);
    request.end(body);
  });
}

const counts = new Map();
const deadline = Date.now() + seconds * 1000;
let address = 0;
async function guesser() {
  while (Date.now() < deadline) {
    const email = `guess${address++}@station.test`;
    await post("/auth/request-otp", { email });
    for (let i = 0; i < 5 && Date.now() < deadline; i += 1) {
      const status = await post("/auth/verify-otp", { email, code: String(100000 + i) });
      counts.set(status, (counts.get(status) ?? 0) + 1);
    }
  }
}

const started = Date.now();
try {
  await Promise.all(Array.from({ length: guessers }, guesser));
} finally {
  agent.destroy();
  child.kill("SIGTERM");
}
const elapsed = (Date.now() - started) / 1000;
const judged = (counts.get(401) ?? 0) + (counts.get(200) ?? 0);
console.log(`${elapsed.toFixed(1)} s, ${guessers} guessers, ${address} addresses`);
console.log(`judged: ${judged} (401: ${counts.get(401) ?? 0}, signed in by luck: ${counts.get(200) ?? 0}); refused unjudged (429): ${counts.get(429) ?? 0}`);
// Past the budget nothing more is judged until the window has passed, so a flood shorter than the
// window judges what a whole window would; otherwise the rate is scaled up.
const perWindow = counts.get(429) ? judged : Math.round((judged / elapsed) * kWindowSeconds);
console.log(`wrong codes judged per 10 minutes: ${perWindow}${counts.get(429) ? " (budget reached)" : " (scaled from the rate)"}`);
