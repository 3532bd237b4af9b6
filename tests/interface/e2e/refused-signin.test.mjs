// A stored sign-in that the station service refuses while the console's capture start is still
// opening a slow input: the capture must not outlive the console, and the next sign-in must find
// the input free. The input is a file-backed ALSA PCM on a named pipe whose writer appears late,
// so every open of the device waits for it; the station service is restarted between the two
// runs, which makes it forget the stored token, and its profile answers reach the window through a
// small relay that can hold them back.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  authProfileKey,
  clickMenuItem,
  freePort,
  listenOnLoopback,
  readLog,
  signInToConsole,
  sleep,
  startApp,
  startDesktop,
  startStationService,
  stationServicePort,
  waitFor,
  waitForLogLine,
  waitForText,
} from "./harness.mjs";
import { writeSession } from "./console-peers.mjs";

const kAddress = "late@harbour.example";
const kRate = 48000;

// Serves the pipe to one reader after another with a quiet 440 Hz stereo float tone, 100 ms per
// write so that the PCM runs at real time.
const kToneWriter = `
const fs = require("node:fs");
const fifo = process.argv[1];
const frames = ${kRate / 10};
const step = (2 * Math.PI * 440) / ${kRate};
const chunk = Buffer.alloc(frames * 8);
let phase = 0;
for (;;) {
  const fd = fs.openSync(fifo, "w");
  const start = Date.now();
  let sent = 0;
  try {
    for (;;) {
      for (let i = 0; i < frames; i++) {
        const value = 0.25 * Math.sin(phase);
        phase = (phase + step) % (2 * Math.PI);
        chunk.writeFloatLE(value, i * 8);
        chunk.writeFloatLE(value, i * 8 + 4);
      }
      fs.writeSync(fd, chunk);
      sent += 1;
      const wait = start + sent * 100 - Date.now();
      if (wait > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, wait);
    }
  } catch (error) {
    if (error.code !== "EPIPE") throw error;
  }
  fs.closeSync(fd);
}
`;

let desktop;
let fifo;
let writer = null;
let service;
let relay;
let app;

/** Relays the interface's requests to the station service, counting its refusals of the profile. */
async function startRelay(port) {
  const state = { target: 0, refusals: 0 };
  const make = () =>
    http.createServer((request, response) => {
      const body = [];
      request.on("data", (chunk) => body.push(chunk));
      request.on("end", () => {
        const outgoing = http.request(
          {
            host: "127.0.0.1",
            port: state.target,
            method: request.method,
            path: request.url,
            // The service answers only requests that name it, on its own port.
            headers: { ...request.headers, host: `localhost:${state.target}` },
          },
          (answer) => {
            if (request.method === "GET" && request.url === "/station" && answer.statusCode === 401) state.refusals++;
            response.writeHead(answer.statusCode, answer.headers);
            answer.pipe(response);
          },
        );
        outgoing.on("error", () => {
          response.writeHead(502);
          response.end();
        });
        outgoing.end(Buffer.concat(body));
      });
    });
  const listening = await listenOnLoopback(make, port);
  desktop.onStop(() => listening.close());
  return state;
}

function startWriter() {
  writer = desktop.spawn(process.execPath, ["-e", kToneWriter, fifo]);
}

async function stopWriter() {
  await writer?.stop();
  writer = null;
}

/** Processes other than the writer that have the input's pipe open. */
function deviceHolders() {
  const holders = [];
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === writer?.pid) continue;
    let descriptors;
    try {
      descriptors = fs.readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue;
    }
    for (const descriptor of descriptors) {
      try {
        if (fs.readlinkSync(`/proc/${entry}/fd/${descriptor}`) === fifo) {
          holders.push(Number(entry));
          break;
        }
      } catch {
        // Closed meanwhile.
      }
    }
  }
  return holders;
}

/** Whether a thread of `pid` waits in the open of the input's pipe for a writer. */
function waitingForInput(pid) {
  try {
    return fs
      .readdirSync(`/proc/${pid}/task`)
      .some((task) => fs.readFileSync(`/proc/${pid}/task/${task}/wchan`, "utf8").trim() === "wait_for_partner");
  } catch {
    return false;
  }
}

const storedSignIn = () => path.join(desktop.appConfigDir, `auth-${authProfileKey}.json`);

async function restartStationService() {
  await service?.stop();
  service = await startStationService(desktop, {
    port: await freePort(),
    args: ["--station-name", "Harbour Light FM", "--station-slug", "harbour-light"],
  });
  relay.target = service.port;
}


const signIn = () => signInToConsole(app.driver, service, kAddress);

const logLines = () => readLog(app.driver);

before(async () => {
  desktop = await startDesktop("refused-signin");
  fifo = path.join(desktop.dir, "input.pipe");
  const made = spawnSync("mkfifo", [fifo], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`mkfifo failed: ${made.stderr}`);
  const alsa = path.join(desktop.configHome, "alsa");
  fs.mkdirSync(alsa, { recursive: true });
  fs.writeFileSync(
    path.join(alsa, "asoundrc"),
    `pcm.late_raw { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }
pcm.late { type plug slave { pcm "late_raw" format FLOAT_LE channels 2 rate ${kRate} } hint { show on description "Late input" } }
`,
  );
  // Settings as the Setup tab leaves them once the operator has chosen the test input.
  writeSession(desktop, {
    device_id: "late",
    station_name: "Harbour Light FM",
    icecast: { host: "localhost", port: 8000, mount: "/live", password: "", name: "Harbour Light FM", bitrate: 128 },
  });
  relay = await startRelay(stationServicePort);
  await restartStationService();
});
after(async () => {
  await desktop?.stop();
});

/** Signs in with the writer running, so that the token and the profile are stored; closes briVex. */
async function storeSignIn() {
  startWriter();
  app = await startApp(desktop);
  await signIn();
  await clickMenuItem(app.driver, "Show activity log");
  await waitFor(async () => (await logLines()).includes("info: Audio capture started: late"), { what: "the first capture" });
  await app.quit();
  await stopWriter();
}

test("a first sign-in stores the token and captures from the late input", async () => {
  await storeSignIn();
  assert.ok(fs.existsSync(storedSignIn()), "the sign-in is stored");
  assert.deepEqual(deviceHolders(), []);
});

// The page's answers race each other here (the device list, the stops, the end of the sign-in), so
// the refusal is met three times, each from a fresh start of briVex.
for (const round of [1, 2, 3]) {
  test(`a stored sign-in refused while the input still opens leaves the input free, and the next sign-in captures (${round} of 3)`, async () => {
    // Each round makes its own start: no briVex or writer left from an earlier one, a stored sign-in.
    await app?.quit().catch(() => {});
    await stopWriter();
    if (!fs.existsSync(storedSignIn())) await storeSignIn();
    // The service forgets its tokens on restart. The console shows from the cached profile and
    // starts on the input, whose open waits for the writer; the refusal arrives meanwhile, and the
    // writer appears only after it.
    await restartStationService();
    relay.refusals = 0;
    app = await startApp(desktop);
    await waitFor(() => relay.refusals > 0 && waitingForInput(app.appPid), {
      what: "the refusal while briVex waits for the input",
    });
    await sleep(500);
    startWriter();
    await waitForText(app.driver, "Sign in to your station");
    if (round === 1) await app.screenshot("signin-after-refusal");
    // Any start still under way has had the input long enough to finish: nothing may hold it now.
    await sleep(3000);
    assert.deepEqual(deviceHolders(), [], "a process holds the input while the sign-in screen shows");

    await signIn();
    await clickMenuItem(app.driver, "Show activity log");
    const started = await waitForLogLine(app.driver, /^info: Audio capture started: /);
    assert.equal(started, "info: Audio capture started: late");
    assert.deepEqual((await logLines()).filter((line) => line.includes("already running")), []);
    if (round === 1) await app.screenshot("console-after-signin");
    await app.quit();
    await stopWriter();
  });
}
