// Sign-in in the real window against the local station service, with the desktop's keyring:
// one operator's story, each step starting where the previous one ended.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before } from "node:test";

import {
  authProfileKey,
  invokeNative,
  kReactionTimeoutMs,
  listenOnLoopback,
  pageText,
  sleep,
  startApp,
  startDesktop,
  startStationService,
  stationServicePort,
  story,
  waitFor,
  waitForText,
  webdriver,
} from "./harness.mjs";

const { By, Key } = webdriver;

const kStationName = "Harbour Light FM";
const kTypedAddress = "  Night.Desk@Harbour.EXAMPLE ";
// An e-mail field drops the blanks around its value itself; the capitals stay.
const kShownAddress = "Night.Desk@Harbour.EXAMPLE";
const kSentAddress = "night.desk@harbour.example";
const kSignInHeading = "Sign in to your station";
const step = story();

let desktop;
let service;
let app;
let signInHeight;

const authFile = () => path.join(desktop.appConfigDir, `auth-${authProfileKey}.json`);
const stationFile = () => path.join(desktop.appConfigDir, `station-${authProfileKey}.json`);
const startService = () =>
  startStationService(desktop, { args: ["--station-name", kStationName, "--station-slug", "harbour-light"] });

before(async () => {
  desktop = await startDesktop("signin");
});
after(async () => {
  await desktop?.stop();
});

/** The window's inner height, asked from the shell, in logical pixels. */
async function windowInnerHeight(driver) {
  const size = await invokeNative(driver, "plugin:window|inner_size");
  const scale = await invokeNative(driver, "plugin:window|scale_factor");
  assert.ok(size.ok && scale.ok, `the shell answers its window size: ${JSON.stringify([size, scale])}`);
  return size.ok.height / scale.ok;
}

/** Waits until the window is 420 wide and as tall as the content of #root; answers that height. */
async function assertWindowFitsContent(driver) {
  let seen;
  try {
    return await waitFor(
      async () => {
        const content = await driver.executeScript("return Math.ceil(document.getElementById('root').getBoundingClientRect().height)");
        const inner = await windowInnerHeight(driver);
        const view = await driver.executeScript("return [window.innerWidth, window.innerHeight]");
        seen = { content, inner, view };
        return content > 0 && inner === content && view[0] === 420 && view[1] === content ? content : null;
      },
      { timeoutMs: kReactionTimeoutMs, what: "the window to fit its content" },
    );
  } catch (error) {
    error.message += ` (last seen ${JSON.stringify(seen)})`;
    throw error;
  }
}

/** Listens on the service's port, loopback v4 and v6, only counting connections. */
async function countingListeners(port) {
  const connections = [];
  const listening = await listenOnLoopback(
    (host) =>
      net.createServer((socket) => {
        connections.push(host);
        socket.destroy();
      }),
    port,
  );
  return { connections, close: listening.close };
}

step("a fresh start shows the sign-in screen without a request to the station service", async () => {
  const listeners = await countingListeners(stationServicePort);
  try {
    app = await startApp(desktop);
    const { driver } = app;
    await waitForText(driver, kSignInHeading);
    assert.match(await pageText(driver), /We send a 6-digit code to your station email\.\s+No passwords, ever\./);
    // The address field has the focus, so the operator can type at once.
    assert.equal(await driver.executeScript("return document.activeElement && document.activeElement.type"), "email");
    const requestButton = await driver.findElement(By.css(".bv-login-key"));
    assert.equal(await requestButton.getAttribute("textContent"), "Request Code");
    assert.equal(await requestButton.isEnabled(), false, "no address yet");
    signInHeight = await assertWindowFitsContent(driver);
    assert.notEqual(signInHeight, 525, "the content, not the manifest, sets the height");
    await app.screenshot("1-sign-in");
    // Give a late request (a refresh, a profile fetch) time to show up.
    await sleep(1_000);
    assert.deepEqual(listeners.connections, [], "nothing reached the station service's port");
    assert.equal(fs.existsSync(authFile()), false);
  } finally {
    await listeners.close();
  }
});

step("a code read from the service's output signs in and shows the console's place", async () => {
  service = await startService();
  const { driver } = app;
  const email = await driver.findElement(By.css("input[type=email]"));
  const sentAt = Date.now();
  await email.sendKeys(kTypedAddress, Key.ENTER);
  await waitForText(driver, "Enter the code");
  // The code went to the lower-cased address; the screen shows it as typed.
  const code = await service.codeFor(kSentAddress);
  assert.equal(await driver.findElement(By.css(".bv-login-hero b")).getAttribute("textContent"), kShownAddress);
  // The countdown starts at 10:00 and runs with the clock, however long a busy machine took to get here.
  const countdown = await driver.findElement(By.css(".bv-login-countdown")).getText();
  const readAfter = Math.ceil((Date.now() - sentAt) / 1000);
  const [, minutes, seconds] = countdown.match(/^expires in (\d+):(\d\d)$/) ?? [];
  const left = Number(minutes) * 60 + Number(seconds);
  assert.ok(left <= 600 && left >= 600 - readAfter - 1, `"${countdown}" read ${readAfter} s after the send`);
  const boxes = await driver.findElements(By.css("input[autocomplete=one-time-code]"));
  assert.equal(boxes.length, 6);
  // The first box takes the focus by itself once the code was sent.
  await waitFor(() => driver.executeScript("return document.activeElement === arguments[0]", boxes[0]), {
    timeoutMs: kReactionTimeoutMs,
    what: "the focus in the first code box",
  });
  await assertWindowFitsContent(driver);
  await app.screenshot("2-code");

  // A wrong code: the service's refusal is shown, the boxes empty and the first takes the focus.
  const wrong = `${(Number(code[0]) + 1) % 10}${code.slice(1)}`;
  await driver.actions().sendKeys(wrong).perform();
  await waitFor(async () => (await driver.findElement(By.css(".bv-login-error")).getText()) !== "", {
    what: "the refusal of a wrong code",
  });
  assert.match(await driver.findElement(By.css(".bv-otp")).getAttribute("class"), /bv-otp--error/);
  await app.screenshot("3-wrong-code");
  await waitFor(
    () =>
      driver.executeScript(
        "const boxes = [...document.querySelectorAll('input[autocomplete=one-time-code]')];" +
          "return boxes.every((box) => box.value === '' && !box.disabled) && document.activeElement === boxes[0];",
      ),
    { timeoutMs: kReactionTimeoutMs, what: "empty code boxes with the focus in the first" },
  );

  // Typed digit by digit: the focus moves on by itself and the sixth digit sends the code.
  await driver.actions().sendKeys(code).perform();
  await waitForText(driver, kStationName);
  assert.ok(!(await pageText(driver)).includes(kSignInHeading));
  const consoleHeight = await assertWindowFitsContent(driver);
  assert.notEqual(consoleHeight, signInHeight, "the window followed the new content");
  await app.screenshot("4-signed-in");

  // Both records are stored; the token itself lives in the keyring, not in the file.
  await waitFor(() => fs.existsSync(authFile()) && fs.existsSync(stationFile()), { what: "the stored sign-in" });
  const authText = fs.readFileSync(authFile(), "utf8");
  assert.match(authText, /"station_slug": "harbour-light"/);
  assert.ok(!/"token": "[^"]/.test(authText), `the token is not in the file:\n${authText}`);
  assert.match(fs.readFileSync(stationFile(), "utf8"), new RegExp(`"name": "${kStationName}"`));
});

step("a restart signs in from the keyring without showing the sign-in screen", async () => {
  await app.quit();
  app = await startApp(desktop);
  const { driver } = app;
  const screens = [];
  await waitFor(
    async () => {
      const text = await pageText(driver);
      screens.push(text);
      return text.includes(kStationName);
    },
    { intervalMs: 20, what: "the console after the restart" },
  );
  assert.ok(!screens.some((text) => text.includes(kSignInHeading)), `screens seen:\n${screens.join("\n---\n")}`);
  await assertWindowFitsContent(driver);
  await app.screenshot("5-restarted");
});

step("after the service loses its tokens, the next refresh ends in the sign-in screen and clears both records", async () => {
  await service.stop();
  service = await startService();
  const { driver } = app;
  assert.ok(fs.existsSync(authFile()) && fs.existsSync(stationFile()));
  // The refresh runs every 60 s and whenever the web view reports the network back; the second
  // is the one a test can trigger without waiting.
  await driver.executeScript("window.dispatchEvent(new Event('online'))");
  await waitForText(driver, kSignInHeading);
  assert.ok(!(await pageText(driver)).includes(kStationName));
  await waitFor(() => !fs.existsSync(authFile()) && !fs.existsSync(stationFile()), {
    timeoutMs: kReactionTimeoutMs,
    what: "both stored records to be gone",
  });
  assert.equal(await assertWindowFitsContent(driver), signInHeight);
  await app.screenshot("6-signed-out");

  // And a start after that begins at the sign-in screen again.
  await app.quit();
  app = await startApp(desktop);
  await waitForText(app.driver, kSignInHeading);
  await app.quit();
});
