// The console in the real window: a real-time tone on a file-backed ALSA input, a real icecast2 on
// loopback and the local station service. One operator's broadcast, each step starting where the
// previous one ended.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";

import {
  authProfileKey,
  clickMenuItem,
  invokeNative,
  kReactionTimeoutMs,
  readLog,
  signInToConsole,
  sleep,
  startApp,
  startDesktop,
  startStationService,
  story,
  waitFor,
  waitForLogLine,
  waitForText,
  waitForWindowToFit,
  webdriver,
} from "./harness.mjs";
import { startIcecast, startTone, writeSession } from "./console-peers.mjs";

const { By, Key } = webdriver;

const kAddress = "desk@harbour.example";
const kPassword = "e2e-source-secret";
const kMount = "/live";
// A sine of peak 0.5: RMS 0.354, that is -9.03 dBFS; the meter's scale runs from -48 to 0 dB.
const kAmplitude = 0.5;
const kToneFraction = (48 + 20 * Math.log10(kAmplitude / Math.SQRT2)) / 48;

let desktop;
let icecast;
let service;
let app;
const step = story();

before(async () => {
  desktop = await startDesktop("console");
  startTone(desktop, { amplitude: kAmplitude });
  icecast = await startIcecast(desktop, { sourcePassword: kPassword });
  const passwordFile = path.join(desktop.dir, "source-password");
  fs.writeFileSync(passwordFile, `${kPassword}\n`, { mode: 0o600 });
  service = await startStationService(desktop, {
    args: [
      "--station-name", "Harbour Light FM",
      "--station-slug", "harbour-light",
      "--icecast-port", String(icecast.port),
      "--icecast-mount", kMount,
      "--icecast-password-file", passwordFile,
      "--icecast-status-url", icecast.statusUrl,
    ],
  });
});
after(async () => {
  await desktop?.stop();
});

const find = (css) => app.driver.findElement(By.css(css));
const textOf = async (css) => (await app.driver.findElements(By.css(css))).length ? await (await find(css)).getAttribute("textContent") : null;
const tagText = () => textOf(".bv-station-row__status .bv-tag:last-child");

const signIn = () => signInToConsole(app.driver, service, kAddress);

const menuItem = (label) => clickMenuItem(app.driver, label);

const logLines = () => readLog(app.driver);

const waitForLog = (pattern, timeoutMs) => waitForLogLine(app.driver, pattern, timeoutMs);

/** The lit share of each meter row: where its cover begins, as a fraction of the track. */
function meterFractions() {
  return app.driver.executeScript(`
    return [...document.querySelectorAll('.bv-hmeter__track')].map((track) => {
      const t = track.getBoundingClientRect();
      const c = track.querySelector('.bv-hmeter__cover').getBoundingClientRect();
      return (c.left - t.left) / t.width;
    });`);
}

/** Mean of the meter's lit share over `ms`, both rows. */
async function meanFraction(ms = 1500) {
  const samples = [];
  const end = Date.now() + ms;
  while (Date.now() < end) {
    samples.push(...(await meterFractions()));
    await sleep(50);
  }
  return samples.reduce((sum, value) => sum + value, 0) / samples.length;
}

function attachListener() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(icecast.port, "127.0.0.1");
    socket.once("error", reject);
    socket.once("data", (data) => {
      if (!/^HTTP\/1\.[01] 200/.test(data.toString("latin1"))) reject(new Error(`listener refused: ${data}`));
      else resolve(socket);
    });
    socket.write(`GET ${kMount} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`);
  });
}

/** The WAV files of a recording folder, with a check of each extensible float header. */
function wavFiles(folder) {
  return fs
    .readdirSync(folder)
    .filter((name) => name.endsWith(".wav"))
    .map((name) => {
      const bytes = fs.readFileSync(path.join(folder, name));
      assert.equal(bytes.toString("latin1", 0, 4), "RIFF", name);
      assert.equal(bytes.readUInt32LE(4), bytes.length - 8, `${name}: RIFF size`);
      assert.equal(bytes.toString("latin1", 8, 12), "WAVE", name);
      assert.equal(bytes.toString("latin1", 12, 16), "fmt ", name);
      assert.equal(bytes.readUInt16LE(20), 0xfffe, `${name}: extensible format`);
      assert.equal(bytes.readUInt16LE(22), 2, `${name}: channels`);
      assert.equal(bytes.readUInt32LE(24), 48000, `${name}: rate`);
      assert.equal(bytes.readUInt16LE(34), 32, `${name}: bits`);
      const fmtEnd = 20 + bytes.readUInt32LE(16);
      let at = fmtEnd;
      while (bytes.toString("latin1", at, at + 4) !== "data") at += 8 + bytes.readUInt32LE(at + 4);
      assert.equal(bytes.readUInt32LE(at + 4), bytes.length - at - 8, `${name}: data size`);
      return { name, seconds: (bytes.length - at - 8) / (48000 * 8) };
    });
}

step("signing in auto-starts capture on the tone and shows the console idle", async () => {
  // The listing also offers ALSA's "null" first; the operator chose the tone before.
  writeSession(desktop, { device_id: "tone" });
  app = await startApp(desktop);
  await signIn();
  await menuItem("Show activity log");
  await waitForWindowToFit(app.driver);
  assert.match(await waitForLog(/Audio capture started: /), /^info: Audio capture started: tone$/);
  await waitFor(async () => (await textOf(".bv-clock-sub")) === "Ready", { what: "Ready" });
  assert.equal(await tagText(), "Off Air");
  assert.equal(await textOf(".bv-device-name"), "tone");
  await app.screenshot("idle-log-open");
  await menuItem("Hide activity log");
  await waitForWindowToFit(app.driver);
  await app.screenshot("idle");
});

step("the meter sits at the tone's level, and a gain of -6 dB moves it down by 6 dB", async () => {
  await waitFor(async () => (await meterFractions()).every((fraction) => fraction > kToneFraction / 2), {
    what: "the meter to show the tone",
  });
  const level = await meanFraction();
  assert.ok(Math.abs(level - kToneFraction) < 0.02, `meter at ${level}, tone at ${kToneFraction}`);
  const slider = await find(".bv-slider");
  for (let i = 0; i < 12; i++) await slider.sendKeys(Key.ARROW_LEFT);
  assert.equal(await textOf(".bv-gain__value"), "-6.0 dB");
  // The new gain reaches the meter through the native side; wait until it has gone half the way.
  await waitFor(async () => (await meterFractions()).every((fraction) => fraction < level - 3 / 48), {
    what: "the meter to follow the gain",
    timeoutMs: kReactionTimeoutMs,
  });
  const lowered = await meanFraction();
  assert.ok(Math.abs(level - lowered - 6 / 48) < 0.02, `moved from ${level} to ${lowered}`);
  await app.driver.actions().doubleClick(slider).perform();
  assert.equal(await textOf(".bv-gain__value"), "+0.0 dB");
});

step("Go Live, Split and End Broadcast write two WAV files and report them", async () => {
  const folder = await textOf(".bv-path");
  assert.ok(folder, "a recording folder is set");
  await (await find(".bv-golive")).click();
  await waitFor(async () => (await tagText()) === "On Air", { what: "On Air" });
  assert.equal(await textOf(".bv-golive"), "End Broadcast");
  await sleep(1500);
  await (await app.driver.findElement(By.xpath("//button[text()='Split']"))).click();
  await sleep(1500);
  await (await find(".bv-golive")).click();
  await menuItem("Show activity log");
  await waitForWindowToFit(app.driver);
  const stopped = await waitForLog(/Recording stopped — /);
  assert.match(stopped, /^info: Recording stopped — 2 file\(s\), 00:00:0\d$/);
  const files = wavFiles(folder);
  assert.equal(files.length, 2, JSON.stringify(files));
  assert.ok(files.every((file) => file.seconds > 0.5), JSON.stringify(files));
  assert.equal(await tagText(), "Off Air");
  await menuItem("Hide activity log");
  await waitForWindowToFit(app.driver);
});

// Waits for the On Air tag; when it does not come, says what the console, the stream thread and
// icecast showed instead, so that a rare miss can be told from the next one.
async function waitForOnAir(what, timeoutMs) {
  try {
    await waitFor(async () => (await tagText()) === "On Air", { what, timeoutMs });
  } catch (error) {
    const status = await invokeNative(app.driver, "get_stream_status").catch((e) => e.message);
    const lines = (text) => text.split("\n").filter((line) => line.trim() !== "").slice(-15).join("\n  ");
    error.message +=
      `\n tag "${await tagText()}", sub-line "${await textOf(".bv-clock-sub")}", button "${await textOf(".bv-golive")}",` +
      ` stream status ${JSON.stringify(status)}\n briVex:\n  ${lines(app.output)}\n icecast2:\n  ${lines(icecast.output)}`;
    throw error;
  }
}

step("on air with a listener, through an icecast outage and back, then sign-out stops everything", async () => {
  await (await find(".bv-golive")).click();
  await waitForOnAir("On Air");
  const listener = await attachListener();
  try {
    await waitFor(async () => (await icecast.listeners(kMount)) === 1, { what: "icecast to count the listener" });
    // The count is asked at the start and then every 15 s: the second ask sees the listener.
    await waitFor(async () => (await textOf(".bv-clock-sub"))?.endsWith("1 listening"), {
      what: "1 listening",
      timeoutMs: 15_000 + kReactionTimeoutMs,
    });
    assert.match(await textOf(".bv-clock-sub"), /^On air · recording · 1 listening$/);
    await app.screenshot("on-air");
  } finally {
    listener.destroy();
  }

  await icecast.stop();
  await waitFor(async () => (await tagText()) === "Reconnect", { what: "Reconnect", timeoutMs: kReactionTimeoutMs });
  const sub = await waitFor(async () => {
    const text = await textOf(".bv-clock-sub");
    return /^reconnecting · retry \d+ · recording continues$/.test(text) ? text : null;
  }, { what: "the retry number", timeoutMs: kReactionTimeoutMs });
  assert.match(sub, /retry [1-9]/);
  await app.screenshot("reconnecting");
  const health = await invokeNative(app.driver, "get_recording_health");
  assert.deepEqual(health, { ok: { active: true, error: null } });

  await icecast.start();
  await waitForOnAir("On Air again", 40_000);

  await menuItem("Sign out");
  await waitForText(app.driver, "Sign in to your station");
  assert.deepEqual(await invokeNative(app.driver, "get_stream_status"), { ok: { connected: false, reconnecting: false, failed: false, attempt: 0 } });
  assert.deepEqual(await invokeNative(app.driver, "get_recording_health"), { ok: { active: false, error: null } });
  assert.deepEqual(await invokeNative(app.driver, "get_capture_health"), { ok: { capturing: false, signal_present: false, error: null } });
  await app.quit();
});

// Its own start, signed out, whatever the broadcast before it left.
test("an input that refuses the settings ends the auto-start with the banner", async () => {
  await app?.quit().catch(() => {});
  for (const record of ["auth", "station"]) {
    fs.rmSync(path.join(desktop.appConfigDir, `${record}-${authProfileKey}.json`), { force: true });
  }
  writeSession(desktop, { device_id: "tone", sample_rate: 1 });
  app = await startApp(desktop);
  await signIn();
  // Four tries with 1 + 2 + 3 s between them.
  await waitFor(async () => ((await textOf(".bv-error span")) ?? "").startsWith("Audio capture failed: "), {
    what: "the banner",
  });
  assert.equal(
    await textOf(".bv-error span"),
    "Audio capture failed: Failed to build input stream: A backend-specific error has occurred: a rate of 1 Hz is not available: Invalid argument — choose an input in Settings to try again.",
  );
  assert.equal(await textOf(".bv-clock-sub"), "No input");
  await app.screenshot("capture-failed");
  await app.quit();
});
