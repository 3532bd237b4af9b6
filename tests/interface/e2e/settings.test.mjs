// The three settings tabs in the real window against the local station service: what the operator
// edits reaches the service's stored profile (read back with GET /station) and config.json.
// One operator's session, each step starting where the previous one ended.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";
import { after, before } from "node:test";

import {
  clickMenuItem,
  kReactionTimeoutMs,
  signInToConsole,
  sleep,
  startApp,
  startDesktop,
  startStationService,
  story,
  waitFor,
  waitForText,
  waitForWindowToFit,
  webdriver,
} from "./harness.mjs";
import { startIcecast, startTone, writeSession } from "./console-peers.mjs";

const { By, Key } = webdriver;

const kAddress = "desk@harbour.example";
const kStationName = "Harbour Light FM";
// A zone the Schedule tab does not list; the service's profile holds it before the app signs in.
const kUnlistedZone = "Europe/Dublin";
const kPassword = "e2e-source-secret";

let desktop;
let service;
let app;
let token;
let icecast;
let recordings;
const step = story();

/** Signs in to the service from here, as a second client: its token reads back what the page saved. */
async function serviceSignIn() {
  const ask = (pathName, body, bearer) =>
    fetch(`${service.origin}${pathName}`, {
      method: body === undefined ? "GET" : body === null ? "PATCH" : "POST",
      headers: { "Content-Type": "application/json", ...(bearer ? { Authorization: `Bearer ${bearer}` } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
  const before = service.output.length;
  assert.equal((await ask("/auth/request-otp", { email: kAddress })).status, 200);
  const code = await service.codeFor(kAddress, { after: before });
  const answer = await (await ask("/auth/verify-otp", { email: kAddress, code })).json();
  assert.ok(answer.token, JSON.stringify(answer));
  return answer.token;
}

async function patchProfile(changes) {
  const reply = await fetch(`${service.origin}/station`, {
    method: "PATCH",
    headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
    body: JSON.stringify(changes),
  });
  assert.equal(reply.status, 200, await reply.text());
}

async function storedProfile() {
  const reply = await fetch(`${service.origin}/station`, { headers: { Authorization: `Bearer ${token}` } });
  assert.equal(reply.status, 200);
  return reply.json();
}

/** Waits until the stored profile satisfies `check`; answers it. */
function waitForProfile(check, what) {
  let last;
  return waitFor(
    async () => {
      last = await storedProfile();
      return check(last) ? last : null;
    },
    { timeoutMs: kReactionTimeoutMs, intervalMs: 100, what },
  ).catch((error) => {
    error.message += `; the service holds ${JSON.stringify(last)}`;
    throw error;
  });
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
/** An RGB PNG of `width` × `height` with a diagonal colour ramp, so the scaled image is not flat. */
function makePng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) rows.set([(x * 255) / width, (y * 255) / height, ((x + y) * 7) & 255], row + 1 + x * 3);
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", header), chunk("IDAT", zlib.deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}
/** Width and height of a PNG or a lossy/lossless WebP. */
function imageSize(bytes) {
  if (bytes.subarray(1, 4).toString("latin1") === "PNG") return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
  const kind = bytes.toString("latin1", 12, 16);
  if (kind === "VP8 ") return [bytes.readUInt16LE(26) & 0x3fff, bytes.readUInt16LE(28) & 0x3fff];
  if (kind === "VP8L") {
    const bits = bytes.readUInt32LE(21);
    return [(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1];
  }
  if (kind === "VP8X") return [bytes.readUIntLE(24, 3) + 1, bytes.readUIntLE(27, 3) + 1];
  throw new Error(`not a PNG or WebP image: ${bytes.subarray(0, 16).toString("hex")}`);
}

const find = (css) => app.driver.findElement(By.css(css));
const findAll = (css) => app.driver.findElements(By.css(css));
const selectAll = Key.chord(Key.CONTROL, "a");

/** Clicks an element brought to the foot of its scrolling area, clear of the pinned preview. */
async function press(element) {
  await app.driver.executeScript("arguments[0].scrollIntoView({ block: 'end' })", element);
  await element.click();
}

/** Replaces a field's text by typing, as the operator does. */
async function retype(element, text) {
  await press(element);
  await element.sendKeys(selectAll, Key.BACK_SPACE);
  if (text !== "") await element.sendKeys(text);
}

/**
 * Waits for the button reading `text` inside the element `scope` (CSS) and answers it; a loaded
 * machine may render it a moment after the click that brings it.
 */
function buttonWithText(text, scope = "body") {
  return waitFor(
    async () => {
      try {
        for (const button of await findAll(`${scope} button`)) {
          if ((await button.getAttribute("textContent")).trim() === text) return button;
        }
      } catch (error) {
        if (error?.name !== "StaleElementReferenceError") throw error;
      }
      return null;
    },
    { what: `a button "${text}"`, timeoutMs: kReactionTimeoutMs },
  );
}

/**
 * Opens the settings from the console. A click that a busy machine's web view lost is given again;
 * a second click on the way in does no harm, as the key only opens.
 */
async function openSettings() {
  await waitFor(
    async () => {
      if ((await findAll(".bv-tabs")).length > 0) return true;
      const keys = await findAll("button[title='Schedule & settings']");
      try {
        if (keys.length > 0) await keys[0].click();
      } catch (error) {
        if (error?.name !== "StaleElementReferenceError") throw error;
      }
      return waitFor(async () => (await findAll(".bv-tabs")).length > 0, { what: "the settings", timeoutMs: 5_000 }).catch(() => false);
    },
    { what: "the settings to open", timeoutMs: 3 * kReactionTimeoutMs },
  );
}

async function openTab(name) {
  await (await buttonWithText(name, ".bv-tabs")).click();
  await waitFor(async () => (await (await find(".bv-tab--on")).getAttribute("textContent")) === name, { what: `the ${name} tab` });
}

before(async () => {
  desktop = await startDesktop("settings");
  startTone(desktop, { amplitude: 0.5 });
  // A second input on the same tone (its pipe serves one reader after another), so the operator
  // has a working device to switch to.
  const fifo = path.join(desktop.dir, "tone.pipe");
  fs.appendFileSync(
    path.join(desktop.configHome, "alsa", "asoundrc"),
    `pcm.tone_b_raw { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }
pcm.tone_b { type plug slave { pcm "tone_b_raw" format FLOAT_LE channels 2 rate 48000 } hint { show on description "Second tone" } }
`,
  );
  recordings = path.join(desktop.home, "recordings");
  fs.mkdirSync(recordings);
  writeSession(desktop, { device_id: "tone", recording_folder: recordings });
  icecast = await startIcecast(desktop, { sourcePassword: kPassword });
  const passwordFile = path.join(desktop.dir, "source-password");
  fs.writeFileSync(passwordFile, `${kPassword}\n`, { mode: 0o600 });
  service = await startStationService(desktop, {
    args: [
      "--station-name", kStationName,
      "--station-slug", "harbour-light",
      "--icecast-port", String(icecast.port),
      "--icecast-password-file", passwordFile,
    ],
  });
  token = await serviceSignIn();
  await patchProfile({ timezone: kUnlistedZone });
  app = await startApp(desktop);
});
after(async () => {
  await desktop?.stop();
});

step("the operator signs in and opens the settings on the Schedule tab", async () => {
  await signInToConsole(app.driver, service, kAddress);
  await openSettings();
  await waitForText(app.driver, "Nothing scheduled yet — add a day to get started.");
  assert.equal(await (await find(".bv-tab--on")).getAttribute("textContent"), "Schedule");
});

step("Schedule: an unlisted zone comes first; named shows reach the service sorted, unnamed ones never", async () => {
  const zone = await find("button[aria-label=Timezone]");
  assert.equal(await zone.getAttribute("textContent"), kUnlistedZone);
  await zone.click();
  await waitFor(async () => (await findAll("[role=option]")).length > 0, { what: "the zone list", timeoutMs: kReactionTimeoutMs });
  const options = await Promise.all((await findAll("[role=option]")).map((option) => option.getAttribute("textContent")));
  assert.equal(options.length, 30);
  assert.deepEqual(options.slice(0, 3), [kUnlistedZone, "UTC", "Europe/London"]);
  await app.driver.actions().sendKeys(Key.ESCAPE).perform();
  await waitFor(async () => (await findAll("[role=listbox]")).length === 0, { what: "the zone list to close" });

  await (await buttonWithText("+ Add Day")).click();
  await (await buttonWithText("+ Add Show")).click();
  await (await buttonWithText("+ Add Show")).click();
  await waitFor(async () => (await findAll(".bv-sched-show")).length >= 3, { what: "three shows", timeoutMs: kReactionTimeoutMs });
  const rows = await findAll(".bv-sched-show");
  assert.equal(rows.length, 3);
  const fields = async (row) => row.findElements(By.css("input"));
  // First show: late in the evening. Second: no name. Third: early, typed loosely.
  const [late, unnamed, early] = await Promise.all(rows.map(fields));
  await retype(late[0], "  Late Jazz ");
  await retype(late[1], "2200");
  await retype(late[2], "23");
  await retype(unnamed[1], "0900");
  await retype(early[0], "Breakfast");
  await retype(early[1], "7");
  await retype(early[2], "9.30");
  await retype(await find("#bv-sched-location"), "  Cork Harbour ");

  const shown = await Promise.all(
    (await findAll(".bv-sched-show")).map(async (row) =>
      Promise.all((await fields(row)).map((input) => input.getAttribute("value"))),
    ),
  );
  assert.deepEqual(shown, [["Breakfast", "07:00", "09:30"], ["", "09:00", "13:00"], ["  Late Jazz ", "22:00", "23:00"]]);
  const date = await (await find(".bv-sched-day__date")).getAttribute("value");
  assert.match(date, /^\d{4}-\d{2}-\d{2}$/);
  assert.equal(await (await find(".bv-sched-day__dow")).getAttribute("textContent"), ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"][new Date(`${date}T00:00:00`).getDay()]);

  const profile = await waitForProfile((stored) => stored.location === "Cork Harbour" && stored.schedule?.shows?.length === 2, "the schedule on the service");
  assert.equal(profile.timezone, kUnlistedZone);
  assert.deepEqual(profile.schedule.shows, [
    { name: "Breakfast", date, startTime: "07:00", endTime: "09:30" },
    { name: "Late Jazz", date, startTime: "22:00", endTime: "23:00" },
  ]);
  await app.screenshot("schedule");

  // Clearing the location sends none; the service then holds none.
  await retype(await find("#bv-sched-location"), "");
  await waitForProfile((stored) => !("location" in stored) && stored.schedule?.shows?.length === 2, "the location cleared");
});

step("Station: the description is saved trimmed with the whole theme; a cleared one is not sent", async () => {
  await openTab("Station");
  await app.screenshot("station-open");
  await retype(await find("#bv-station-description"), "  Harbour nights, all night ");
  await retype(await find("input[aria-label='Accent colour']"), "C8FF65");
  await retype(await find("input[aria-label='Background colour']"), "1A2B3C");
  assert.equal(await (await find("input[aria-label='Background colour']")).getAttribute("value"), "#1a2b3c");
  assert.equal(await (await find("input[aria-label='Background colour picker']")).getAttribute("value"), "#1a2b3c");
  const saved = await waitForProfile((stored) => stored.theme?.bg === "#1a2b3c", "the theme on the service");
  assert.equal(saved.description, "Harbour nights, all night");
  assert.deepEqual(saved.theme, { bg: "#1a2b3c", accent: "#c8ff65", text: "#ececec" });
  assert.equal(await (await find(".bv-theme-preview__desc")).getAttribute("textContent"), "  Harbour nights, all night ");
  const background = await app.driver.executeScript("return getComputedStyle(document.querySelector('.bv-theme-preview')).backgroundColor");
  assert.equal(background, "rgb(26, 43, 60)");

  await retype(await find("#bv-station-description"), "");
  const cleared = await waitForProfile((stored) => !("description" in stored), "the description cleared");
  assert.equal(cleared.theme.bg, "#1a2b3c");
  await retype(await find("#bv-station-description"), "Harbour nights");
  await waitForProfile((stored) => stored.description === "Harbour nights", "the description again");
});

step("Station: a 4000 × 1000 PNG reaches the service as a 512 × 128 image of the type reported, and goes again", async () => {
  const png = makePng(4000, 1000);
  // The hidden picker takes the file as a choice would: a real File whose bytes the web view decodes.
  await app.driver.executeScript(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const picker = document.querySelector("input[type=file]");
     const files = new DataTransfer();
     files.items.add(new File([bytes], "wide.png", { type: "image/png" }));
     picker.files = files.files;
     picker.dispatchEvent(new Event("change", { bubbles: true }));`,
    png.toString("base64"),
  );
  const profile = await waitForProfile((stored) => Boolean(stored.theme?.logoUrl), "the logo on the service");
  assert.equal(profile.description, "Harbour nights", "a logo upload keeps the description");
  const reply = await fetch(profile.theme.logoUrl);
  assert.equal(reply.status, 200);
  const type = reply.headers.get("content-type");
  const bytes = Buffer.from(await reply.arrayBuffer());
  assert.ok(type === "image/webp" || type === "image/png", type);
  assert.deepEqual(imageSize(bytes), [512, 128]);
  if (type === "image/png") assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
  else assert.equal(bytes.toString("latin1", 8, 12), "WEBP");

  const logo = await waitFor(async () => (await findAll(".bv-theme-preview__logo"))[0], { what: "the logo in the preview" });
  assert.equal(await logo.getAttribute("src"), profile.theme.logoUrl);
  await waitFor(() => app.driver.executeScript("const i = document.querySelector('.bv-theme-preview__logo'); return i.complete && i.naturalWidth === 512 && i.naturalHeight === 128"), { what: "the preview's image to load" });
  assert.equal(await (await buttonWithText("Replace")).isEnabled(), true);
  await app.screenshot("station-logo");

  await press(await buttonWithText("Remove"));
  const removed = await waitForProfile((stored) => !("logoUrl" in stored.theme), "the logo removed");
  assert.deepEqual(removed.theme, { bg: "#1a2b3c", accent: "#c8ff65", text: "#ececec" });
  await waitForText(app.driver, kStationName);
  assert.equal((await findAll(".bv-theme-preview__logo")).length, 0);
  await app.screenshot("station");
});

const configFile = () => path.join(desktop.appConfigDir, "config.json");
const readConfig = () => JSON.parse(fs.readFileSync(configFile(), "utf8"));
const tagText = async () => (await find(".bv-station-row__status .bv-tag:last-child")).getAttribute("textContent");

async function logLines() {
  return app.driver.executeScript("return [...document.querySelectorAll('.bv-log__entry')].map((row) => row.children[1].textContent)");
}

const menuItem = (label) => clickMenuItem(app.driver, label);

async function choose(menuLabel, optionText) {
  await (await find(`button[aria-label='${menuLabel}']`)).click();
  // The list may render a moment after the click.
  const option = await waitFor(
    async () => {
      try {
        for (const option of await findAll("[role=option]")) {
          if ((await option.getAttribute("textContent")) === optionText) return option;
        }
      } catch (error) {
        if (error?.name !== "StaleElementReferenceError") throw error;
      }
      return null;
    },
    { what: `the option ${optionText} in ${menuLabel}`, timeoutMs: kReactionTimeoutMs },
  );
  await option.click();
}

async function closeSettings() {
  await (await find("button[title='Close settings']")).click();
  await waitFor(async () => (await findAll(".bv-golive")).length > 0, { what: "the console" });
}

step("Setup while live: the audio controls are locked; pattern, split and listener count are saved", async () => {
  await closeSettings();
  await menuItem("Show activity log");
  await waitFor(async () => (await logLines()).some((line) => line.startsWith("Audio capture started")), { what: "capture" });
  // The open log makes the page taller; a click while the window still grows may land elsewhere.
  await waitForWindowToFit(app.driver);
  await (await find(".bv-golive")).click();
  // The lock holds from the start of the outputs, whether or not the stream has connected yet.
  await waitFor(async () => (await (await find(".bv-golive")).getAttribute("textContent")) === "End Broadcast", { what: "the broadcast to start", timeoutMs: kReactionTimeoutMs });

  await openSettings();
  await openTab("Setup");
  await waitForText(app.driver, "Stop streaming and recording to change the audio device.");
  for (const label of ["Input Device", "Channels", "Sample Rate", "Buffer"]) {
    assert.equal(await (await find(`button[aria-label='${label}']`)).isEnabled(), false, label);
  }
  assert.equal(await (await buttonWithText("Rescan")).isEnabled(), false);

  await choose("Filename", "{date}_{time}_{station}");
  await (await find("button[aria-label='Split Files']")).click();
  await retype(await find("input[aria-label='Split interval in minutes']"), "15");
  await (await find("button[aria-label='Listener Count While Live']")).click();
  await app.screenshot("setup-live");
  const saved = await waitFor(
    () => {
      const config = readConfig();
      return config.filename_pattern === "{date}_{time}_{station}" && config.split_interval_mins === 15 ? config : null;
    },
    { what: "config.json to hold the edits", timeoutMs: kReactionTimeoutMs },
  );
  assert.equal(saved.split_enabled, true);
  assert.equal(saved.show_listener_count, false);
  assert.equal(saved.device_id, "tone");
  assert.equal(saved.sample_rate, 48000);

  await closeSettings();
  await (await find(".bv-golive")).click();
  await waitFor(async () => (await tagText()) === "Off Air", { what: "Off Air" });
});

step("Setup while idle: a new rate and a new device restart capture once each; a cancelled Browse changes nothing", async () => {
  await openSettings();
  await openTab("Setup");
  const logBefore = (await logLines()).length;
  await choose("Sample Rate", "44.1 kHz");
  await waitFor(() => readConfig().sample_rate === 44100, { what: "the rate in config.json", timeoutMs: kReactionTimeoutMs });
  await choose("Input Device", "tone_b");
  await waitFor(() => readConfig().device_id === "tone_b", { what: "the device in config.json", timeoutMs: kReactionTimeoutMs });

  // Browse opens the desktop's folder chooser; the operator closes it without a choice.
  await (await buttonWithText("Browse")).click();
  const xdotool = (...args) => spawnSync("xdotool", args, { env: desktop.env, encoding: "utf8" });
  const chooserWindows = () => xdotool("search", "--onlyvisible", "--name", "Choose a recordings folder").stdout.trim().split("\n").filter(Boolean);
  const [chooser] = await waitFor(() => chooserWindows().length > 0 && chooserWindows(), { what: "the folder chooser", intervalMs: 200 });
  // No window manager runs here: give the chooser the keyboard, then press Escape as the operator would.
  xdotool("windowfocus", "--sync", chooser);
  xdotool("key", "Escape");
  await waitFor(() => chooserWindows().length === 0, { what: "the chooser to close", timeoutMs: kReactionTimeoutMs, intervalMs: 200 });
  await sleep(1200);
  assert.equal(await (await find(".bv-folder__path")).getAttribute("textContent"), recordings);
  assert.equal(readConfig().recording_folder, recordings);
  await app.screenshot("setup");

  await closeSettings();
  // Both restarts log when they are done, which a busy machine may make late.
  const lines = await waitFor(
    async () => {
      const since = (await logLines()).slice(logBefore);
      return since.includes("Audio config updated") && since.some((line) => line.startsWith("Switched to: ")) ? since : null;
    },
    { what: "both capture restarts in the log" },
  );
  assert.equal(lines.filter((line) => line === "Audio config updated").length, 1, lines.join("\n"));
  assert.equal(lines.filter((line) => line.startsWith("Switched to: ")).length, 1, lines.join("\n"));
  assert.ok(!lines.some((line) => /failed/i.test(line)), lines.join("\n"));
});
