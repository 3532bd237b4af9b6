// Peers of the console's window test: a real-time tone on a file-backed ALSA capture PCM, and an
// icecast2 on loopback that can be stopped and started again on the same port.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { freePort, repoRoot, waitFor } from "./harness.mjs";

const kRate = 48000;
const kChunkFrames = kRate / 10; // 100 ms writes keep the PCM at real time; smaller ones let it run ahead

// Runs in its own process: serves the pipe to one reader after another (every open of the PCM,
// probes included, opens the pipe) with a 1 kHz stereo float sine, paced by the wall clock. With a
// sweep the level rises and falls by that many dB three times a second, so the meter moves as it
// does on programme audio.
const kToneWriter = `
const fs = require("node:fs");
const [fifo, amplitudeText, sweepText] = process.argv.slice(1);
const amplitude = Number(amplitudeText);
const sweepDb = Number(sweepText);
const sweepStep = (2 * Math.PI * 3) / ${kRate};
let sweepPhase = 0;
const frames = ${kChunkFrames};
const step = (2 * Math.PI * 1000) / ${kRate};
let phase = 0;
const chunk = Buffer.alloc(frames * 8);
function fill() {
  for (let i = 0; i < frames; i++) {
    const gain = sweepDb ? 10 ** ((-sweepDb / 2) * (1 + Math.sin(sweepPhase)) / 20) : 1;
    const value = amplitude * gain * Math.sin(phase);
    phase = (phase + step) % (2 * Math.PI);
    sweepPhase = (sweepPhase + sweepStep) % (2 * Math.PI);
    chunk.writeFloatLE(value, i * 8);
    chunk.writeFloatLE(value, i * 8 + 4);
  }
}
for (;;) {
  const fd = fs.openSync(fifo, "w");
  const start = Date.now();
  let sent = 0;
  try {
    for (;;) {
      fill();
      fs.writeSync(fd, chunk);
      sent += 1;
      const wait = start + (sent - 1) * 100 - Date.now();
      if (wait > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, wait);
    }
  } catch (error) {
    if (error.code !== "EPIPE") throw error;
  }
  fs.closeSync(fd);
}
`;

/**
 * Writes the desktop's ALSA user config with a capture PCM "tone" fed in real time with a 1 kHz
 * sine of `amplitude` (peak, linear), swept down by up to `sweepDb` when given, and starts the writer.
 */
export function startTone(desktop, { amplitude, sweepDb = 0 }) {
  const fifo = path.join(desktop.dir, "tone.pipe");
  const made = spawnSync("mkfifo", [fifo], { encoding: "utf8" });
  if (made.status !== 0) throw new Error(`mkfifo failed: ${made.stderr}`);
  const folder = path.join(desktop.configHome, "alsa");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(
    path.join(folder, "asoundrc"),
    `pcm.tone_raw { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }
pcm.tone { type plug slave { pcm "tone_raw" format FLOAT_LE channels 2 rate ${kRate} } hint { show on description "Test tone" } }
`,
  );
  desktop.spawn(process.execPath, ["-e", kToneWriter, fifo, String(amplitude), String(sweepDb)]);
}

/** Saved settings as the Setup tab would have left them: the defaults with `changes`. */
export function writeSession(desktop, changes) {
  const session = {
    device_id: "",
    recording_folder: path.join(desktop.home, "brivex-recordings"),
    station_name: "My Station",
    channels: "stereo",
    channel_l: null,
    channel_r: null,
    sample_rate: kRate,
    buffer_ms: 0,
    recording_format: "wav",
    split_interval_mins: 60,
    split_enabled: false,
    filename_pattern: "{station}_{date}_{time}",
    show_listener_count: true,
    icecast: { host: "localhost", port: 8000, mount: "/live", password: "", name: "My Station", bitrate: 128 },
    ...changes,
  };
  fs.mkdirSync(desktop.appConfigDir, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(desktop.appConfigDir, "config.json"), JSON.stringify(session, null, 2), { mode: 0o600 });
}

async function icecastAnswers(port) {
  try {
    const reply = await fetch(`http://127.0.0.1:${port}/status-json.xsl`, { signal: AbortSignal.timeout(1000) });
    await reply.arrayBuffer();
    return reply.ok;
  } catch {
    return false;
  }
}

/** icecast2 from the repository's test template; stop() and start() keep its port. */
export async function startIcecast(desktop, { sourcePassword }) {
  const folder = path.join(desktop.dir, "icecast");
  fs.mkdirSync(path.join(folder, "log"), { recursive: true });
  // As root the server drops to nobody, which must still reach its log folder.
  fs.chmodSync(desktop.dir, 0o755);
  fs.chmodSync(folder, 0o755);
  fs.chmodSync(path.join(folder, "log"), 0o777);
  const port = await freePort();
  const root = process.getuid() === 0;
  const config = fs
    .readFileSync(path.join(repoRoot, "tests", "fixtures", "icecast.xml.in"), "utf8")
    .replaceAll("@PORT@", String(port))
    .replaceAll("@SOURCE_PASSWORD@", sourcePassword)
    .replaceAll("@ADMIN_PASSWORD@", `admin-${port}`)
    .replaceAll("@SOURCES@", "2")
    .replaceAll("@CLIENTS@", "8")
    .replaceAll("@LOGDIR@", path.join(folder, "log"))
    .replaceAll("@CHANGEOWNER@", root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "");
  const configPath = path.join(folder, "icecast.xml");
  fs.writeFileSync(configPath, config);
  let child = null;
  const server = {
    port,
    statusUrl: `http://127.0.0.1:${port}/status-json.xsl`,
    get output() {
      return child?.output ?? "";
    },
    async start() {
      child = desktop.spawn("icecast2", ["-c", configPath]);
      await waitFor(async () => child.done || (await icecastAnswers(port)), { what: "icecast2" });
      if (child.done) throw new Error(`icecast2 did not start:\n${child.output}`);
    },
    async stop() {
      await child?.stop();
      child = null;
    },
    /** The listener count of `mount` as icecast reports it. */
    async listeners(mount) {
      const reply = await fetch(server.statusUrl);
      const sources = [(await reply.json()).icestats?.source ?? []].flat();
      return sources.find((source) => source.listenurl?.endsWith(mount))?.listeners ?? null;
    },
  };
  await server.start();
  return server;
}

