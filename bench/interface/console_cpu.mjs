// What the console costs while live: the CPU of briVex and its WebKit processes with the meter
// running and the stream and recording on, against the same pipeline driven headless through
// brivex-invoke, in the same run; plus the meter's achieved poll rate and the page's frame times.
//
//   bash tests/interface/e2e/run-isolated.sh node bench/interface/console_cpu.mjs [seconds] [sweep dB]
//
// A steady tone leaves the meter still after the first readings; with a sweep (20 dB, say) its
// level falls and rises three times a second, so the meter moves on every reading as it does on
// programme audio.
//
// Needs a build (build/app/briVex and brivex-invoke, or BRIVEX_EXECUTABLE) made against the local
// station service's default address.
import { spawn } from "node:child_process";
import path from "node:path";

import { brivexExecutable, sleep, startDesktop, startStationService, waitFor } from "../../tests/interface/e2e/harness.mjs";
import { startIcecast, startTone } from "../../tests/interface/e2e/console-peers.mjs";
import { descendants, measureCpu, startLiveConsole } from "./live_console.mjs";

const seconds = Number(process.argv[2] ?? 30);
const sweepDb = Number(process.argv[3] ?? 0);
const kPassword = "bench-source";
const kFrameSamples = 300;
const kWindows = 5; // the CPU figure is the median of this many windows
const invokeTool = path.join(path.dirname(brivexExecutable), "brivex-invoke");

function streamConfig(icecast, mount) {
  return { host: "127.0.0.1", port: icecast.port, mount, password: kPassword, name: "Bench", bitrate: 128, sample_rate: 48000, channels: 2 };
}

async function headless(desktop, icecast) {
  const tool = spawn(invokeTool, [], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  let output = "";
  tool.stdout.on("data", (chunk) => (output += chunk));
  let id = 0;
  const call = async (cmd, args = {}) => {
    const mine = ++id;
    tool.stdin.write(`${JSON.stringify({ id: mine, cmd, args })}\n`);
    const line = await waitFor(() => output.split("\n").find((text) => text.startsWith(`{"id":${mine},`)), { what: cmd, intervalMs: 5 });
    const answer = JSON.parse(line);
    if ("error" in answer) throw new Error(`${cmd}: ${answer.error}`);
    return answer.ok;
  };
  await call("start_audio_capture", { deviceId: "tone", sampleRate: 48000 });
  await call("start_stream_cmd", { config: streamConfig(icecast, "/headless") });
  await call("start_recording_cmd", {
    config: { folder: path.join(desktop.dir, "headless-rec"), station_name: "Bench", sample_rate: 48000, channels: 2, split_interval_mins: 0 },
  });
  await sleep(3000);
  const cpu = await measureCpu([tool.pid], seconds * 1000, kWindows);
  await call("stop_stream_cmd");
  await call("stop_recording_cmd");
  await call("stop_audio_capture");
  tool.stdin.end();
  await new Promise((resolve) => tool.once("exit", resolve));
  return cpu;
}

async function windowed(desktop, service) {
  const app = await startLiveConsole(desktop, service);
  const { driver } = app;
  // Count the meter's requests and the page's frames from inside the page.
  // The bridge is frozen; every answer goes through JSON.parse, so the level answers are counted there.
  await driver.executeScript(`
    window.__bench = { levels: 0, frames: [] };
    const parse = JSON.parse;
    JSON.parse = (text, reviver) => {
      if (typeof text === "string" && text.startsWith('{"ok":{"peak":')) window.__bench.levels++;
      return parse(text, reviver);
    };
  `);
  const pids = [app.appPid, ...descendants(app.appPid)];
  const cpu = await measureCpu(pids, seconds * 1000, kWindows);
  const levels = await driver.executeScript("return window.__bench.levels");
  // Frame times are sampled afterwards: a recorder of its own would keep frames coming at the
  // display rate and so change what the CPU figure measures.
  await driver.executeScript(`
    let last = performance.now();
    const frame = (now) => { window.__bench.frames.push(now - last); last = now; if (window.__bench.frames.length < ${kFrameSamples}) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
  `);
  await sleep(kFrameSamples * 20);
  const page = await driver.executeScript(`
    const frames = window.__bench.frames.slice(1).sort((a, b) => a - b);
    const at = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))];
    return { frames: frames.length, median: at(0.5), p95: at(0.95), p99: at(0.99), max: frames.at(-1) };
  `);
  await app.quit();
  return { cpu, page: { ...page, levels } };
}

const desktop = await startDesktop("console-cpu");
try {
  startTone(desktop, { amplitude: 0.5, sweepDb });
  const icecast = await startIcecast(desktop, { sourcePassword: kPassword });
  const service = await startStationService(desktop, {
    args: ["--icecast-port", String(icecast.port), "--icecast-password", kPassword, "--icecast-status-url", icecast.statusUrl],
  });
  const base = await headless(desktop, icecast);
  const live = await windowed(desktop, service);
  const format = (cpu) => cpu.each.map((process) => `${process.name}(${process.pid}) ${process.percent.toFixed(1)} %`).join(", ");
  const windows = (cpu) => cpu.windows.map((total) => total.toFixed(1)).join(", ");
  console.log(`CPU figures: median of ${kWindows} windows of ${(seconds / kWindows).toFixed(1)} s each`);
  console.log(`headless pipeline (brivex-invoke): ${base.total.toFixed(1)} % of one core (windows: ${windows(base)})`);
  console.log(
    `window, live with meter (${sweepDb ? `level swept over ${sweepDb} dB` : "steady tone"}): ${live.cpu.total.toFixed(1)} % of one core: ${format(live.cpu)} (windows: ${windows(live.cpu)})`,
  );
  console.log(`interface adds: ${(live.cpu.total - base.total).toFixed(1)} % of one core (window / headless: ${(live.cpu.total / base.total).toFixed(2)})`);
  const { page } = live;
  console.log(`meter polls: ${(page.levels / seconds).toFixed(1)} per second`);
  console.log(
    `page frame times over ${page.frames} frames: median ${page.median.toFixed(1)} ms, p95 ${page.p95.toFixed(1)} ms, p99 ${page.p99.toFixed(1)} ms, max ${page.max.toFixed(1)} ms`,
  );
} finally {
  await desktop.stop();
}
