// Where the live console's CPU goes: one live window (stream and recording on, tone input), then the
// same window with the page's own meter loop frozen and synthetic loops run in its place, each
// measured for the same time. Separates the cost of animation frames, of level requests over the
// bridge and of everything else.
//
//   bash tests/interface/e2e/run-isolated.sh node bench/interface/console_cpu_breakdown.mjs [seconds]
import { sleep, startDesktop, startStationService } from "../../tests/interface/e2e/harness.mjs";
import { startIcecast, startTone } from "../../tests/interface/e2e/console-peers.mjs";
import { descendants, measureCpu, startLiveConsole } from "./live_console.mjs";

const seconds = Number(process.argv[2] ?? 15);
const kPassword = "bench-source";

// Each synthetic loop counts its frames and requests in window.__synthetic.
const scenarios = [
  ["page as built (its own meter loop)", null],
  [
    "meter loop frozen, nothing in its place",
    `window.__freeze = true;`,
  ],
  [
    "frames only: animation frame, 24 ms rest, 33 ms gate",
    `const s = window.__synthetic; let last = -Infinity;
     const frame = (now) => { if (s.stop) return; s.frames++; if (now - last < 33) return s.raf(frame); last = now; setTimeout(() => s.raf(frame), 24); };
     s.raf(frame);`,
  ],
  [
    "requests only: get_stream_levels every 33 ms from a timer",
    `const s = window.__synthetic;
     const tick = () => { if (s.stop) return; s.requests++; window.__BRIVEX_IPC__.invoke("get_stream_levels", {}).catch(() => {}); setTimeout(tick, 33); };
     tick();`,
  ],
  [
    "frames and requests (the page's loop, rebuilt)",
    `const s = window.__synthetic; let last = -Infinity;
     const frame = (now) => { if (s.stop) return; s.frames++; if (now - last < 33) return s.raf(frame); last = now; s.requests++;
       window.__BRIVEX_IPC__.invoke("get_stream_levels", {}).catch(() => {}); setTimeout(() => s.raf(frame), 24); };
     s.raf(frame);`,
  ],
  [
    "empty animation frame every display frame",
    `const s = window.__synthetic; const frame = () => { if (s.stop) return; s.frames++; s.raf(frame); }; s.raf(frame);`,
  ],
];

const desktop = await startDesktop("console-cpu-breakdown");
try {
  startTone(desktop, { amplitude: 0.5 });
  const icecast = await startIcecast(desktop, { sourcePassword: kPassword });
  const service = await startStationService(desktop, {
    args: ["--icecast-port", String(icecast.port), "--icecast-password", kPassword, "--icecast-status-url", icecast.statusUrl],
  });
  const app = await startLiveConsole(desktop, service);
  const { driver } = app;
  await driver.executeScript(`
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => (window.__freeze ? 0 : raf(callback));
    window.__synthetic = { raf, frames: 0, requests: 0, stop: false };
  `);
  const pids = [app.appPid, ...descendants(app.appPid)];
  // BENCH_SCENARIOS=1,2 runs only those (numbered from 0), e.g. to look at one with other tools.
  const chosen = process.env.BENCH_SCENARIOS?.split(",").map(Number);
  for (const [label, script] of scenarios.filter((_, i) => !chosen || chosen.includes(i))) {
    await driver.executeScript(`Object.assign(window.__synthetic, { frames: 0, requests: 0, stop: false });`);
    if (script) await driver.executeScript(script);
    await sleep(1000);
    await driver.executeScript(`Object.assign(window.__synthetic, { frames: 0, requests: 0 });`);
    if (process.env.BENCH_VERBOSE) console.log(`measuring from now: ${label} (application ${app.appPid})`);
    const percent = (await measureCpu(pids, seconds * 1000, 3)).total; // median of three windows
    const counts = await driver.executeScript(`const s = window.__synthetic; s.stop = true; return { frames: s.frames, requests: s.requests };`);
    await sleep(500);
    const rates = script && !script.startsWith("window.__freeze") ? ` (${(counts.frames / seconds).toFixed(1)} frames/s, ${(counts.requests / seconds).toFixed(1)} requests/s)` : "";
    console.log(`${percent.toFixed(1).padStart(5)} % of one core: ${label}${rates}`);
  }
  await app.quit();
} finally {
  await desktop.stop();
}
