// Where the live console's CPU goes: one live window (stream and recording on, tone input), then the
// same window with the page's own meter loop frozen and synthetic loops run in its place, each
// measured for the same time. Separates the cost of animation frames, of level requests over the
// bridge and of everything else.
//
//   bash tests/interface/e2e/run-isolated.sh node bench/interface/console_cpu_breakdown.mjs [seconds]
import fs from "node:fs";

import { sleep, startApp, startDesktop, startStationService, waitFor, webdriver } from "../../tests/interface/e2e/harness.mjs";
import { startIcecast, startTone, writeSession } from "../../tests/interface/e2e/console-peers.mjs";

const { By, Key } = webdriver;
const seconds = Number(process.argv[2] ?? 15);
const kPassword = "bench-source";
const kTicks = 100;

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

function descendants(pid) {
  const found = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    for (const child of fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean)) {
      found.push(Number(child), ...descendants(Number(child)));
    }
  }
  return found;
}

async function measure(pids, ms) {
  const start = pids.map(cpuTicks);
  const began = process.hrtime.bigint();
  await sleep(ms);
  const elapsed = Number(process.hrtime.bigint() - began) / 1e9;
  return pids.reduce((sum, pid, i) => sum + ((cpuTicks(pid) - start[i]) / kTicks / elapsed) * 100, 0);
}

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
  writeSession(desktop, { device_id: "tone" });
  const app = await startApp(desktop);
  const { driver } = app;
  await waitFor(async () => (await driver.findElements(By.css("input[type=email]"))).length > 0, { what: "sign-in" });
  const before = service.output.length;
  await (await driver.findElement(By.css("input[type=email]"))).sendKeys("bench@example.org", Key.ENTER);
  const code = await service.codeFor("bench@example.org", { after: before });
  await sleep(300);
  await driver.actions().sendKeys(code).perform();
  await waitFor(async () => (await driver.findElements(By.css(".bv-golive:not([disabled])"))).length > 0, { what: "capture running", timeoutMs: 20_000 });
  await (await driver.findElement(By.css(".bv-golive"))).click();
  await waitFor(async () => (await driver.findElement(By.css(".bv-station-row__status .bv-tag:last-child")).getText()) === "ON AIR", {
    what: "On Air",
    timeoutMs: 30_000,
  });
  await sleep(3000);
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
    const percent = await measure(pids, seconds * 1000);
    const counts = await driver.executeScript(`const s = window.__synthetic; s.stop = true; return { frames: s.frames, requests: s.requests };`);
    await sleep(500);
    const rates = script && !script.startsWith("window.__freeze") ? ` (${(counts.frames / seconds).toFixed(1)} frames/s, ${(counts.requests / seconds).toFixed(1)} requests/s)` : "";
    console.log(`${percent.toFixed(1).padStart(5)} % of one core: ${label}${rates}`);
  }
  await app.quit();
} finally {
  await desktop.stop();
}
