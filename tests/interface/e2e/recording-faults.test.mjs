// The recorder under a fault of its disk, seen from the real window: the recording folder deleted
// while a recording runs on a real-time tone.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  clickMenuItem,
  readLog,
  signInToConsole,
  sleep,
  startApp,
  startDesktop,
  startStationService,
  waitFor,
  waitForLogLine,
  waitForWindowToFit,
  webdriver,
} from "./harness.mjs";
import { startTone, writeSession } from "./console-peers.mjs";

const { By } = webdriver;

const kAddress = "desk@harbour.example";
const kWriteFailed = "Recording write failed — check free disk space and the recordings drive";
// The console asks for the recording health every 3 s; the recorder looks at its file every second
// of audio. Beyond that, room for a busy machine.
const kNoticeTimeoutMs = 15_000;

let desktop;
let service;
let app;
let folder;

before(async () => {
  desktop = await startDesktop("recording-faults");
  startTone(desktop, { amplitude: 0.5 });
  service = await startStationService(desktop, {
    args: ["--station-name", "Harbour Light FM", "--station-slug", "harbour-light"],
  });
  folder = path.join(desktop.home, "shows", "brivex-recordings");
  writeSession(desktop, { device_id: "tone", recording_folder: folder });
});
after(async () => {
  await desktop?.stop();
});

const find = (css) => app.driver.findElement(By.css(css));
const textOf = async (css) => (await app.driver.findElements(By.css(css))).length ? await (await find(css)).getAttribute("textContent") : null;
const recordKey = () => find(".bv-out__keys .bv-minikey:last-child");

const signIn = () => signInToConsole(app.driver, service, kAddress);

const logLines = () => readLog(app.driver);

const waitForLog = (pattern, timeoutMs) => waitForLogLine(app.driver, pattern, timeoutMs);

/** Seconds of audio in each WAV file of the folder, after checking that its header covers it. */
function wavSeconds() {
  if (!fs.existsSync(folder)) return [];
  return fs
    .readdirSync(folder)
    .filter((name) => name.endsWith(".wav"))
    .sort()
    .map((name) => {
      const bytes = fs.readFileSync(path.join(folder, name));
      assert.equal(bytes.readUInt32LE(4), bytes.length - 8, `${name}: RIFF size`);
      assert.equal(bytes.toString("latin1", 60, 64), "data", name);
      assert.equal(bytes.readUInt32LE(64), bytes.length - 68, `${name}: data size`);
      return (bytes.length - 68) / (48000 * 8);
    });
}

const growingFile = () => {
  const names = fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith(".wav")) : [];
  return names.length === 1 && fs.statSync(path.join(folder, names[0])).size > 68 + 48000 * 8;
};

test("a recording folder deleted while recording is reported, made again, and the rest of the show is saved", async () => {
  app = await startApp(desktop);
  await signIn();
  await waitFor(async () => (await textOf(".bv-clock-sub")) === "Ready", { what: "Ready" });
  await clickMenuItem(app.driver, "Show activity log");
  await waitForWindowToFit(app.driver);

  await (await recordKey()).click();
  await waitFor(async () => (await textOf(".bv-clock-sub")) === "Recording · not on air", { what: "recording" });
  await waitFor(growingFile, { what: "a second of audio in the first file" });

  fs.rmSync(path.join(desktop.home, "shows"), { recursive: true, force: true });
  const deletedAt = Date.now();
  await waitFor(async () => (await textOf(".bv-error span")) === `Recording problem: ${kWriteFailed}`, {
    what: "the recording problem's banner",
    timeoutMs: kNoticeTimeoutMs,
  });
  const noticedMs = Date.now() - deletedAt;
  console.log(`the window showed the deleted folder ${noticedMs} ms after it went`);
  assert.match(await waitForLog(/Recording problem: /), new RegExp(`^error: Recording problem: ${kWriteFailed}$`));
  assert.equal(await textOf(".bv-clock-sub"), "Recording · not on air");
  await app.screenshot("folder-deleted");

  // The folder is back with a new file at once; the problem stays shown for a while, then clears.
  await waitFor(growingFile, { what: "a second of audio in the new folder's file" });
  await waitForLog(/Recording recovered — writing to a new file/, 30_000);
  assert.equal(await textOf(".bv-error span"), null);

  await (await app.driver.findElement(By.xpath("//button[text()='Split']"))).click();
  await waitForLog(/Recording file split/);
  await sleep(1500);
  await (await recordKey()).click();
  const stopped = await waitForLog(/Recording stopped — /);
  // The deleted file is not counted: two files, both on disk, each with its header filled in.
  assert.match(stopped, /^info: Recording stopped — 2 file\(s\), 00:00:\d\d$/);
  const seconds = wavSeconds();
  assert.equal(seconds.length, 2, JSON.stringify(seconds));
  assert.ok(seconds.every((value) => value > 0.5), JSON.stringify(seconds));
  await app.screenshot("stopped");
  await app.quit();
});
