// The automation flag: a WebDriver session can drive briVex only when it was started with
// --automation, and ending the session closes the window and ends the process.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { pageText, processAlive, startApp, startDesktop } from "./harness.mjs";

let desktop;
before(async () => {
  desktop = await startDesktop("automation");
});
after(async () => {
  await desktop?.stop();
});

test("with --automation a session drives the application's own window and page", async () => {
  const app = await startApp(desktop);
  assert.ok(app.appPid, "the driver started briVex");
  const { driver } = app;
  const capabilities = await driver.getCapabilities();
  assert.equal(capabilities.getBrowserName(), "briVex");
  // The page the application loaded itself, with its native bridge.
  assert.equal(await driver.getCurrentUrl(), "brivex://localhost/index.html");
  assert.equal(await driver.executeScript("return typeof window.__BRIVEX_IPC__.invoke"), "function");
  assert.equal(
    await driver.executeAsyncScript(
      "const done = arguments[0]; window.__BRIVEX_IPC__.invoke('plugin:app|version').then(done, (e) => done('failed: ' + e));",
    ),
    "0.2.1",
  );
  assert.notEqual(await pageText(driver), undefined);
  // quit() fails when it had to kill the application instead.
  await app.quit();
  assert.equal(processAlive(app.appPid), false, "ending the session ended briVex");
});

test("without --automation the application refuses every session", async () => {
  const started = Date.now();
  // The driver either gives up on the application at once or waits for it; both end here.
  await assert.rejects(startApp(desktop, { args: [], sessionTimeoutMs: 8_000 }), (error) => {
    assert.match(error.message, /Failed to match capabilities|creating the WebDriver session timed out/);
    assert.equal(error.appStarted, true, `briVex was started by the driver:\n${error.output}`);
    return true;
  });
  assert.ok(Date.now() - started < 20_000);
});

