// The About view and the update flow in the real window, against a local HTTPS update host. The
// build's own update address (updates.brivex.invalid) resolves to this test's private loopback,
// where a server with a certificate from a test CA answers; the test CA is trusted for this test
// alone. Only the check runs: every offered update is declined, so nothing is downloaded.
import assert from "node:assert/strict";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { after, before } from "node:test";

import {
  listenOnLoopback,
  makeTestCertificate,
  mapHostToLoopback,
  sleep,
  startApp,
  startDesktop,
  story,
  trustCertificate,
  waitFor,
  waitForText,
  webdriver,
} from "./harness.mjs";

const { By, until } = webdriver;

const kUpdateHost = "updates.brivex.invalid";
const kOfferText = "A new version of briVex is available (0.3.0).\n\nDownload and install it now? The app will restart.";
const kUpToDateText = "briVex is up to date.";
const kFailureText = "Couldn't check for updates right now. Please try again later.";

let desktop;
let app;
// What the update host answers next: {status, version, delayMs}.
let answer = { status: 200, version: "0.3.0", delayMs: 0 };
let manifestRequests = 0;
const step = story();

function releaseManifest(version) {
  return JSON.stringify({
    version,
    notes: "Test release",
    pub_date: "2026-12-01T00:00:00Z",
    url: `https://${kUpdateHost}/app/briVex_${version}_amd64.AppImage`,
    signature: "dW50cnVzdGVkIGNvbW1lbnQ6IG5vdCBjaGVja2VkIGJ5IGEgY2hlY2s=",
  });
}

async function startUpdateHost() {
  const certificate = makeTestCertificate(path.join(desktop.dir, "tls"), kUpdateHost);
  trustCertificate(desktop, certificate.caPem);
  mapHostToLoopback(desktop, kUpdateHost);
  const options = { cert: fs.readFileSync(certificate.certFile), key: fs.readFileSync(certificate.keyFile) };
  const listening = await listenOnLoopback(
    () =>
      https.createServer(options, (request, response) => {
        if (request.url !== "/app/latest.json") {
          response.writeHead(404).end();
          return;
        }
        manifestRequests += 1;
        const { status, version, delayMs } = answer;
        setTimeout(() => {
          if (status !== 200) {
            response.writeHead(status, { "Content-Type": "text/plain" }).end("unavailable");
            return;
          }
          response.writeHead(200, { "Content-Type": "application/json" }).end(releaseManifest(version));
        }, delayMs);
      }),
    443,
  );
  desktop.onStop(listening.close);
}

/** Waits for the web view's alert or confirm box and answers its text. */
async function dialogText(driver, timeoutMs = 30_000) {
  await driver.wait(until.alertIsPresent(), timeoutMs, "no dialog appeared");
  return driver.switchTo().alert().getText();
}

async function noDialogFor(driver, ms) {
  await sleep(ms);
  await assert.rejects(driver.switchTo().alert().getText(), { name: "NoSuchAlertError" }, "no dialog is open");
}

before(async () => {
  desktop = await startDesktop("about");
  await startUpdateHost();
});
after(async () => {
  await desktop?.stop();
});

step("the silent check at launch still offers a newer release", async () => {
  app = await startApp(desktop);
  const { driver } = app;
  assert.equal(await dialogText(driver), kOfferText);
  await driver.switchTo().alert().dismiss();
  // Declined: the application goes on with its start.
  await waitForText(driver, "Sign in to your station");
});

step("#about shows the name and the version and no application screen", async () => {
  const { driver } = app;
  await driver.get("brivex://localhost/index.html#about");
  await driver.navigate().refresh();
  await waitFor(
    async () => {
      const lines = await driver.findElements(By.css(".bv-about__version"));
      return lines.length === 1 && (await lines[0].getText()) === "Version 0.2.1";
    },
    { what: "the version line" },
  );
  assert.equal(await driver.findElement(By.css(".bv-about__name")).getText(), "briVex");
  const buttons = await driver.findElements(By.css(".bv-about__actions button"));
  assert.deepEqual(await Promise.all(buttons.map((button) => button.getAttribute("textContent"))), ["Check for Updates", "Help", "Website"]);
  assert.equal((await driver.findElements(By.css(".bv-login-hero"))).length, 0);
  // The About view starts no update check of its own.
  const before = manifestRequests;
  await noDialogFor(driver, 1_000);
  assert.equal(manifestRequests, before);
  await app.screenshot("about");
});

step("Check for Updates offers a newer release, and asks again after a decline", async () => {
  const { driver } = app;
  const check = await driver.findElement(By.xpath("//button[text()='Check for Updates']"));
  for (let round = 0; round < 2; ++round) {
    await check.click();
    assert.equal(await dialogText(driver), kOfferText);
    await driver.switchTo().alert().dismiss();
  }
  assert.equal(await driver.findElement(By.css(".bv-about__version")).getText(), "Version 0.2.1");
});

step("Check for Updates tells when the running release is the newest, and when the host fails", async () => {
  const { driver } = app;
  const check = await driver.findElement(By.xpath("//button[text()='Check for Updates']"));
  for (const [next, expected] of [
    [{ status: 200, version: "0.2.1", delayMs: 0 }, kUpToDateText],
    [{ status: 500, version: "0.3.0", delayMs: 0 }, kFailureText],
  ]) {
    answer = next;
    await check.click();
    assert.equal(await dialogText(driver), expected);
    await driver.switchTo().alert().accept();
  }
});

step("a second request while a check runs is dropped", async () => {
  const { driver } = app;
  // The host answers late enough that the second click lands while the check runs, however busy
  // the machine.
  answer = { status: 200, version: "0.2.1", delayMs: 5_000 };
  const before = manifestRequests;
  const check = await driver.findElement(By.xpath("//button[text()='Check for Updates']"));
  await check.click();
  await check.click();
  assert.equal(await dialogText(driver), kUpToDateText);
  await driver.switchTo().alert().accept();
  await noDialogFor(driver, 2_500);
  assert.equal(manifestRequests - before, 1);
  await app.quit();
});
