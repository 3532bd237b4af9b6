// What the console benchmarks share: CPU shares read from /proc, and a window signed in to the
// local station service and live (stream and recording on) on the tone input.
import fs from "node:fs";

import { sleep, startApp, waitFor, webdriver } from "../../tests/interface/e2e/harness.mjs";
import { writeSession } from "../../tests/interface/e2e/console-peers.mjs";

const { By, Key } = webdriver;
const kTicks = 100; // USER_HZ on Linux

function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
}

/** Every process below `pid` (WebKit's web and network processes for briVex). */
export function descendants(pid) {
  const found = [];
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    for (const child of fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean)) {
      found.push(Number(child), ...descendants(Number(child)));
    }
  }
  return found;
}

async function measureOnce(pids, ms) {
  const start = new Map(pids.map((pid) => [pid, cpuTicks(pid)]));
  const began = process.hrtime.bigint();
  await sleep(ms);
  const elapsed = Number(process.hrtime.bigint() - began) / 1e9;
  const each = pids.map((pid) => {
    const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    return { pid, name, percent: ((cpuTicks(pid) - start.get(pid)) / kTicks / elapsed) * 100 };
  });
  return { each, total: each.reduce((sum, entry) => sum + entry.percent, 0) };
}

/**
 * Share of one core used by `pids` over `ms`, each process separately and in total: the median of
 * `windows` equal windows (by total), so that a burst from elsewhere on the machine during one of
 * them does not decide the figure.
 */
export async function measureCpu(pids, ms, windows = 1) {
  const runs = [];
  for (let i = 0; i < windows; i++) runs.push(await measureOnce(pids, ms / windows));
  runs.sort((a, b) => a.total - b.total);
  return { ...runs[Math.floor(runs.length / 2)], windows: runs.map((run) => run.total) };
}

/** Starts briVex on the tone input, signs in, goes live and lets it settle; returns the app. */
export async function startLiveConsole(desktop, service) {
  writeSession(desktop, { device_id: "tone" });
  const app = await startApp(desktop);
  const { driver } = app;
  await waitFor(async () => (await driver.findElements(By.css("input[type=email]"))).length > 0, { what: "sign-in" });
  const before = service.output.length;
  await (await driver.findElement(By.css("input[type=email]"))).sendKeys("bench@example.org", Key.ENTER);
  const code = await service.codeFor("bench@example.org", { after: before });
  await sleep(300);
  await driver.actions().sendKeys(code).perform();
  await waitFor(async () => (await driver.findElements(By.css(".bv-golive:not([disabled])"))).length > 0, {
    what: "capture running",
    timeoutMs: 20_000,
  });
  await (await driver.findElement(By.css(".bv-golive"))).click();
  await waitFor(async () => (await driver.findElement(By.css(".bv-station-row__status .bv-tag:last-child")).getText()) === "ON AIR", {
    what: "On Air",
    timeoutMs: 30_000, // a loaded machine can take this long to connect
  });
  await sleep(3000);
  return app;
}
