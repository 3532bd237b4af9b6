// Drives the real briVex window through WebKitWebDriver, with every peer private to one test file.
//
//   const desktop = await startDesktop("signin");        // Xvfb, HOME/XDG folders, D-Bus + keyring
//   const service = await startStationService(desktop);  // tools/station-service on port 8787
//   const app = await startApp(desktop);                 // WebKitWebDriver + briVex --automation
//   await waitForText(app.driver, "Sign in to your station");
//   await app.screenshot("signin-email");                // viewport PNG under screensDir
//   await app.quit();                                    // ends the session; briVex exits
//   await desktop.stop();                                // stops everything that was started
//
// Run test files through run-isolated.sh (CTest does): the private loopback lets each file use the
// station service port that the interface was built against. Every process started here is
// stopped by desktop.stop(), also when a test fails half-way.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../../..");
const requireFromUi = createRequire(path.join(repoRoot, "ui", "package.json"));
/** selenium-webdriver from ui/node_modules: By, Key, until, ... */
export const webdriver = requireFromUi("selenium-webdriver");
const { Builder } = webdriver;

/** The briVex under test: BRIVEX_EXECUTABLE (CTest sets it), else build/app/briVex. */
export const brivexExecutable = process.env.BRIVEX_EXECUTABLE ?? path.join(repoRoot, "build", "app", "briVex");
/** Where screenshots go: BRIVEX_E2E_SCREENS (CTest sets it), else build/Testing/interface-screens. */
export const screensDir = process.env.BRIVEX_E2E_SCREENS ?? path.join(repoRoot, "build", "Testing", "interface-screens");
/** The station service's address that the interface was built against (BRIVEX_API_BASE). */
export const apiBase = new URL(process.env.BRIVEX_E2E_API_BASE ?? "http://localhost:8787");
/** Its port when it is a plain-HTTP loopback address, which the tests can serve; else NaN. */
export const stationServicePort =
  apiBase.protocol === "http:" && ["localhost", "127.0.0.1"].includes(apiBase.hostname) ? Number(apiBase.port || 80) : NaN;
/** The sign-in profile key the interface derives from that address: "localhost_8787". */
export const authProfileKey = apiBase.port ? `${apiBase.hostname}_${apiBase.port}` : apiBase.hostname;
/** The name the application gives the driver; a session asks for it as its browserName. */
export const browserName = "briVex";

// Every wait for something that takes as long as the machine is busy: CI shares its machine.
const kStartTimeoutMs = 30_000;
const kStopTimeoutMs = 20_000;
/** The time-out for a page's answer to the operator (a click, a key, a saved field). */
export const kReactionTimeoutMs = 15_000;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves with `promise`'s value, or rejects with `what` timed out after `ms`. */
export function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} timed out after ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** Polls `check` (sync or async) until it returns a truthy value, which it resolves with. */
export async function waitFor(check, { timeoutMs = kStartTimeoutMs, intervalMs = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waiting for ${what} timed out after ${timeoutMs} ms`);
    await sleep(intervalMs);
  }
}

/**
 * Declares the tests of one story: they run in order, each starting where the one before it ended.
 * After a failure the rest of the story is skipped, saying which step failed, so that one fault
 * reads as one failure. Tests that make their own state use node's `test` instead.
 */
export function story() {
  let failed = null;
  return (name, fn) =>
    test(name, async (t) => {
      if (failed !== null) {
        t.skip(`it starts where "${failed}" ended, and that step failed`);
        return;
      }
      try {
        await fn(t);
      } catch (error) {
        failed = name;
        throw error;
      }
    });
}

/** A child process whose standard output and error are collected into `output`. */
class Child {
  constructor(command, args, options = {}) {
    this.name = path.basename(command);
    this.output = "";
    this.process = spawn(command, args, { stdio: ["ignore", "pipe", "pipe"], ...options });
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream?.setEncoding("utf8");
      stream?.on("data", (text) => {
        this.output += text;
      });
    }
    this.exited = new Promise((resolve) => {
      this.process.once("exit", (code, signal) => resolve({ code, signal }));
      this.process.once("error", (error) => {
        this.output += `${error.message}\n`;
        resolve({ code: null, signal: null, error });
      });
    });
    this.done = false;
    this.exited.then(() => {
      this.done = true;
    });
  }

  get pid() {
    return this.process.pid;
  }

  /** SIGTERM, then SIGKILL if it has not ended within the time-out; resolves with its exit. */
  async stop(timeoutMs = kStopTimeoutMs) {
    if (!this.done) this.process.kill("SIGTERM");
    const ended = await Promise.race([this.exited, sleep(timeoutMs).then(() => null)]);
    if (ended) return ended;
    this.process.kill("SIGKILL");
    return this.exited;
  }
}

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen({ port: 0, host: "127.0.0.1" }, () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Listens on `port` of 127.0.0.1 and, where the kernel has IPv6, of ::1, with one server per
 * address made by `make(host)`; answers {servers, close()}.
 */
export async function listenOnLoopback(make, port) {
  const servers = [];
  for (const host of ["127.0.0.1", "::1"]) {
    const server = make(host);
    try {
      await new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen({ port, host }, resolve);
      });
    } catch (error) {
      if (host === "::1" && ["EADDRNOTAVAIL", "EAFNOSUPPORT"].includes(error.code)) continue;
      await Promise.all(servers.map((open) => new Promise((resolve) => open.close(resolve))));
      throw error;
    }
    servers.push(server);
  }
  return { servers, close: () => Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve)))) };
}

/** Whether `pid` runs; a zombie (ended, not yet reaped) counts as ended. */
export function processAlive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  // A zombie has ended; nothing reaps it where the container's first process does not.
  try {
    return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  } catch {
    return false;
  }
}

function childPids(pid) {
  try {
    return fs
      .readdirSync(`/proc/${pid}/task`)
      .flatMap((task) => fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/))
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

function commandLineOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
  } catch {
    return [];
  }
}

// Desktops not yet stopped. If the test process ends without stopping one (a signal, an exit from
// inside a test), its processes are killed here so that no display, keyring or application
// outlives the test.
const liveDesktops = new Set();

function killLeftovers() {
  for (const desktop of liveDesktops) {
    for (const pid of [...desktop.extraPids, ...desktop.children.filter((child) => !child.done).map((child) => child.pid)]) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
  }
}
process.on("exit", killLeftovers);
for (const [signal, number] of [["SIGTERM", 15], ["SIGINT", 2], ["SIGHUP", 1]]) {
  process.once(signal, () => {
    killLeftovers();
    process.exit(128 + number);
  });
}

/** The private X display, home and desktop session of one test file. */
export class Desktop {
  constructor(name) {
    this.name = name;
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), `brivex-e2e-${name}-`));
    this.home = path.join(this.dir, "home");
    this.configHome = path.join(this.dir, "config");
    this.children = [];
    // Processes started on this desktop's behalf by others (briVex, started by the driver).
    this.extraPids = new Set();
    this.cleanups = [];
    liveDesktops.add(this);
    for (const folder of ["home", "config", "data", "cache", "runtime"]) {
      fs.mkdirSync(path.join(this.dir, folder), { mode: 0o700 });
    }
    this.env = { ...process.env };
    for (const variable of ["DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK", "DBUS_SESSION_BUS_ADDRESS"]) {
      delete this.env[variable];
    }
    Object.assign(this.env, {
      HOME: this.home,
      XDG_CONFIG_HOME: this.configHome,
      XDG_DATA_HOME: path.join(this.dir, "data"),
      XDG_CACHE_HOME: path.join(this.dir, "cache"),
      XDG_RUNTIME_DIR: path.join(this.dir, "runtime"),
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(this.dir, "runtime", "bus")}`,
      GDK_BACKEND: "x11",
      // No accessibility bus runs here; do not look for one.
      NO_AT_BRIDGE: "1",
    });
  }

  /** Starts `command` with this desktop's environment; desktop.stop() stops it. */
  spawn(command, args, options = {}) {
    const child = new Child(command, args, { env: this.env, ...options });
    this.children.push(child);
    return child;
  }

  /** The application's configuration folder. */
  get appConfigDir() {
    return path.join(this.configHome, "com.brivex.studio");
  }

  async startDisplay() {
    const args = ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"];
    const xvfb = this.spawn("bash", [path.join(repoRoot, "tests/support/xvfb.sh"), ...args], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    }).process;
    // -displayfd: the server picks a free display itself and writes its number when it is ready.
    // xvfb.sh gives it compiled keymaps of its own: every test file's server is :0 in its own
    // network namespace.
    const number = await withTimeout(
      new Promise((resolve, reject) => {
        let text = "";
        xvfb.stdio[3].setEncoding("utf8");
        xvfb.stdio[3].on("data", (chunk) => {
          text += chunk;
          if (text.includes("\n")) resolve(text.trim());
        });
        xvfb.once("exit", () => reject(new Error("Xvfb ended before it had a display")));
      }),
      kStartTimeoutMs,
      "starting Xvfb",
    );
    this.env.DISPLAY = `:${number}`;
  }

  async startKeyring() {
    this.spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", `--address=${this.env.DBUS_SESSION_BUS_ADDRESS}`]);
    const socket = path.join(this.dir, "runtime", "bus");
    await waitFor(() => fs.existsSync(socket), { what: "the D-Bus session bus" });
    const keyring = this.spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
      stdio: ["pipe", "pipe", "pipe"],
    });
    keyring.process.stdin.end("brivex-test");
    // Until the daemon owns its name, libsecret would start a second, locked one by activation.
    await waitFor(
      () => {
        const answer = spawnSync(
          "dbus-send",
          ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
          { env: this.env, encoding: "utf8" },
        );
        return answer.stdout.includes("boolean true");
      },
      { what: "the keyring's Secret Service", intervalMs: 25 },
    );
  }

  /** Runs `cleanup` (sync or async) at stop(), before the processes end; last added, first run. */
  onStop(cleanup) {
    this.cleanups.push(cleanup);
  }

  /** Stops everything this desktop started, newest first, and removes its folder. */
  async stop() {
    for (const cleanup of this.cleanups.reverse()) {
      try {
        await cleanup();
      } catch (error) {
        process.stderr.write(`e2e harness: cleanup failed: ${error.message}\n`);
      }
    }
    this.cleanups = [];
    for (const child of this.children.reverse()) await child.stop();
    this.children = [];
    liveDesktops.delete(this);
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** A desktop with its Xvfb display and its unlocked keyring running. */
export async function startDesktop(name) {
  const desktop = new Desktop(name);
  try {
    await desktop.startDisplay();
    await desktop.startKeyring();
  } catch (error) {
    await desktop.stop();
    throw error;
  }
  return desktop;
}

/**
 * Starts tools/station-service on `port` (the interface's by default). `args` are further options
 * (see `node tools/station-service/server.mjs --help`). The answer's `codeFor(email)` waits for the
 * sign-in code the service prints for that address and gives the newest one.
 */
export async function startStationService(desktop, { port = stationServicePort, args = [] } = {}) {
  if (!Number.isInteger(port)) {
    throw new Error(`this build's interface talks to ${apiBase.origin} (BRIVEX_API_BASE); build against http://localhost:PORT to run these tests`);
  }
  const child = desktop.spawn(process.execPath, [path.join(repoRoot, "tools", "station-service", "server.mjs"), "--port", String(port), ...args]);
  await waitFor(() => child.output.includes("station service listening on") || child.done, { what: "the station service" });
  if (child.done) throw new Error(`the station service did not start:\n${child.output}`);
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    get output() {
      return child.output;
    },
    async codeFor(email, { after = 0 } = {}) {
      const pattern = new RegExp(`sign-in code for ${email.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}: (\\d{6})`, "g");
      return waitFor(
        () => {
          const codes = [...child.output.slice(after).matchAll(pattern)].map((match) => match[1]);
          return codes.at(-1);
        },
        { what: `the sign-in code for ${email}` },
      );
    },
    stop: () => child.stop(),
  };
}

/**
 * Starts WebKitWebDriver on a free port and a session that launches briVex with `args`
 * (["--automation"] by default). Resolves with {driver, output, appPid, screenshot(name), quit()};
 * `output` is the driver's and the application's output so far. When no session can be made
 * within `sessionTimeoutMs` it rejects with an error whose `appStarted` tells whether the driver
 * had started the application.
 */
export async function startApp(desktop, { executable = brivexExecutable, args = ["--automation"], sessionTimeoutMs = 30_000 } = {}) {
  let driverProcess;
  let port;
  for (let attempt = 0; attempt < 3; ++attempt) {
    port = await freePort();
    driverProcess = desktop.spawn("WebKitWebDriver", [`--port=${port}`]);
    const ready = await waitFor(
      async () => {
        if (driverProcess.done) return "ended";
        try {
          const answer = await fetch(`http://127.0.0.1:${port}/status`);
          return answer.ok ? "ready" : null;
        } catch {
          return null;
        }
      },
      { what: "WebKitWebDriver" },
    );
    if (ready === "ready") break;
  }
  if (driverProcess.done) throw new Error(`WebKitWebDriver did not start:\n${driverProcess.output}`);

  const capabilities = { browserName, "webkitgtk:browserOptions": { binary: executable, args } };
  const driverPid = driverProcess.pid;
  const findApp = () => childPids(driverPid).find((pid) => commandLineOf(pid)[0] === executable);
  // The application may end while the session is refused: remember whether it ever ran.
  let seenAppPid;
  const watcher = setInterval(() => {
    seenAppPid ??= findApp();
    if (seenAppPid) desktop.extraPids.add(seenAppPid);
  }, 20);
  let driver;
  try {
    driver = await withTimeout(
      (async () => {
        const session = new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
        // The session's own promise rejects too when creation fails; the await below reports it.
        session.catch(() => {});
        await session.getSession();
        return session;
      })(),
      sessionTimeoutMs,
      "creating the WebDriver session",
    );
  } catch (error) {
    clearInterval(watcher);
    const appPid = findApp();
    if (appPid) process.kill(appPid, "SIGKILL");
    desktop.extraPids.delete(seenAppPid);
    desktop.extraPids.delete(appPid);
    await driverProcess.stop();
    error.appStarted = (seenAppPid ?? appPid) !== undefined;
    error.output = driverProcess.output;
    throw error;
  }
  clearInterval(watcher);
  const appPid = findApp() ?? seenAppPid;
  if (appPid) desktop.extraPids.add(appPid);

  let quitting = null;
  const app = {
    driver,
    appPid,
    get output() {
      return driverProcess.output;
    },
    /**
     * Saves the viewport as screensDir/<desktop name>-<name>.png once two shots 250 ms apart are
     * the same (the web view paints a moment after the page changes; a busy machine makes that
     * moment longer), or after 15 s; answers the file's path.
     */
    async screenshot(name) {
      fs.mkdirSync(screensDir, { recursive: true });
      const file = path.join(screensDir, `${desktop.name}-${name}.png`);
      let shot = await driver.takeScreenshot();
      for (const deadline = Date.now() + kReactionTimeoutMs; Date.now() < deadline; ) {
        await sleep(250);
        const next = await driver.takeScreenshot();
        if (next === shot) break;
        shot = next;
      }
      fs.writeFileSync(file, Buffer.from(shot, "base64"));
      return file;
    },
    /** Ends the session, which closes the window; resolves once the application has ended. */
    quit() {
      quitting ??= (async () => {
        try {
          await withTimeout(driver.quit(), kStopTimeoutMs, "ending the WebDriver session");
        } finally {
          const ended = appPid === undefined || (await waitFor(() => !processAlive(appPid), { timeoutMs: kStopTimeoutMs, what: "briVex to end" }).catch(() => false));
          if (!ended) process.kill(appPid, "SIGKILL");
          desktop.extraPids.delete(appPid);
          await driverProcess.stop();
          if (!ended) throw new Error("briVex did not end when its session ended");
        }
      })();
      return quitting;
    },
  };
  desktop.onStop(() => app.quit().catch(() => {}));
  return app;
}

/**
 * Opens the console's More menu unless it is open and clicks the item labelled `label`. A loaded
 * machine may render the menu after the click returns or replace an element between two reads, so
 * this tries again until the item was clicked.
 */
export async function clickMenuItem(driver, label) {
  const { By } = webdriver;
  await waitFor(async () => {
    try {
      if ((await driver.findElements(By.css(".bv-menu"))).length === 0) {
        await (await driver.findElement(By.css("button[title=More]"))).click();
      }
      for (const item of await driver.findElements(By.css(".bv-menu__item"))) {
        if ((await item.getText()).toLowerCase() === label.toLowerCase()) {
          await item.click();
          return true;
        }
      }
    } catch (error) {
      if (error?.name !== "StaleElementReferenceError") throw error;
    }
    return false;
  }, { what: `menu item ${label}`, timeoutMs: kReactionTimeoutMs });
}

/** Waits until the window has grown or shrunk to the height of the page's content (#root). */
export async function waitForWindowToFit(driver) {
  await waitFor(
    async () =>
      driver.executeScript(
        "return Math.abs(window.innerHeight - Math.ceil(document.getElementById('root').getBoundingClientRect().height)) <= 1",
      ),
    { what: "the window to fit the page", timeoutMs: kReactionTimeoutMs },
  );
}

/**
 * Waits until the sign-in screen shows its six code boxes with the focus in the first, where the
 * operator's typing lands; answers the boxes.
 */
export async function waitForCodeBoxes(driver) {
  const { By } = webdriver;
  let seen = "nothing";
  return waitFor(
    async () => {
      try {
        const boxes = await driver.findElements(By.css("input[autocomplete=one-time-code]"));
        seen = await driver.executeScript(
          "const a = document.activeElement; return (a && (a.getAttribute('aria-label') || a.tagName)) + ' has the focus'",
        );
        seen = `${boxes.length} code boxes; ${seen}`;
        return boxes.length === 6 && (await driver.executeScript("return document.activeElement === arguments[0]", boxes[0])) ? boxes : null;
      } catch (error) {
        // The screen may render anew between the two reads.
        if (error?.name === "StaleElementReferenceError") return null;
        throw error;
      }
    },
    { what: "the focus in the first of six code boxes", timeoutMs: kReactionTimeoutMs },
  ).catch((error) => {
    error.message += ` (last seen: ${seen})`;
    throw error;
  });
}

/**
 * Signs in through the sign-in screen with the code the station service prints for `address`;
 * resolves once the console shows.
 */
export async function signInToConsole(driver, service, address) {
  const { By, Key } = webdriver;
  await waitForText(driver, "Sign in to your station");
  const before = service.output.length;
  await (await driver.findElement(By.css("input[type=email]"))).sendKeys(address, Key.ENTER);
  const code = await service.codeFor(address, { after: before });
  await waitForCodeBoxes(driver);
  await driver.actions().sendKeys(code).perform();
  await waitFor(async () => (await driver.findElements(By.css(".bv-golive"))).length > 0, { what: "the console" });
}

/** The activity log's entries as "level: message", as the open log shows them. */
export function readLog(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('.bv-log__entry')].map((row) => row.children[1].className.replace('bv-log__msg--', '') + ': ' + row.children[1].textContent)",
  );
}

/** Waits for a log entry matching `pattern` and answers it; on a time-out the error quotes the log. */
export async function waitForLogLine(driver, pattern, timeoutMs = kStartTimeoutMs) {
  return waitFor(async () => (await readLog(driver)).find((line) => pattern.test(line)), {
    timeoutMs,
    what: `a log line ${pattern}`,
  }).catch(async (error) => {
    error.message += `; the log reads:\n${(await readLog(driver)).join("\n")}`;
    throw error;
  });
}

/** The visible text of the page. */
export function pageText(driver) {
  return driver.executeScript("return document.body ? document.body.innerText : ''");
}

/** Waits until the page's visible text contains `text`. */
export async function waitForText(driver, text, timeoutMs = kStartTimeoutMs) {
  await waitFor(async () => (await pageText(driver)).includes(text), { timeoutMs, what: `"${text}" on the page` }).catch(async (error) => {
    error.message += `; the page shows:\n${await pageText(driver).catch(() => "(unreadable)")}`;
    throw error;
  });
}

/** Calls a native command or shell facility through the page's own bridge. */
export function invokeNative(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__BRIVEX_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: value }), (error) => done({ error: String(error) }));`,
    command,
    args,
  );
}

/**
 * Inside run-isolated.sh's private mount namespace: makes `names` resolve to 127.0.0.1 and ::1 for
 * this test file's processes by mounting a private copy of /etc/hosts over the real one.
 */
export function mapHostToLoopback(desktop, ...names) {
  const hosts = "/etc/hosts";
  replaceSystemFile(desktop, hosts, `${fs.readFileSync(hosts, "utf8")}\n127.0.0.1 ${names.join(" ")}\n::1 ${names.join(" ")}\n`);
}

/** Inside the private mount namespace: adds a CA (PEM) to the system's trusted bundle. */
export function trustCertificate(desktop, caPem) {
  const system = "/etc/ssl/certs/ca-certificates.crt";
  replaceSystemFile(desktop, system, `${fs.readFileSync(system, "utf8")}\n${caPem}`);
}

// Root mounts a copy over the file. A plain user cannot mount there, but run-isolated.sh has
// already put a private copy of its own over the file, which it rewrites.
function replaceSystemFile(desktop, target, content) {
  if (process.env.BRIVEX_E2E_ISOLATED !== "1") {
    throw new Error("run this test through tests/interface/e2e/run-isolated.sh: it changes name resolution and trust");
  }
  if (process.getuid() !== 0) {
    fs.writeFileSync(target, content);
    return;
  }
  const copy = path.join(desktop.dir, path.basename(target));
  fs.writeFileSync(copy, content);
  const result = spawnSync("mount", ["--bind", copy, target], { encoding: "utf8" });
  if (result.status !== 0) throw new Error(`mount --bind ${copy} ${target} failed: ${result.stderr}`);
}

/**
 * A test CA and a server certificate for `hostName`, made with openssl in `folder`:
 * {caPem, certFile, keyFile}.
 */
export function makeTestCertificate(folder, hostName) {
  fs.mkdirSync(folder, { recursive: true });
  const file = (name) => path.join(folder, name);
  const run = (...args) => {
    const result = spawnSync("openssl", args, { encoding: "utf8" });
    if (result.status !== 0) throw new Error(`openssl ${args[0]} failed: ${result.stderr}`);
  };
  run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
    "-subj", "/CN=briVex e2e test CA", "-keyout", file("ca.key"), "-out", file("ca.pem"));
  run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", `/CN=${hostName}`,
    "-keyout", file("server.key"), "-out", file("server.csr"));
  fs.writeFileSync(file("server.ext"), `subjectAltName=DNS:${hostName}\nextendedKeyUsage=serverAuth\n`);
  run("x509", "-req", "-in", file("server.csr"), "-CA", file("ca.pem"), "-CAkey", file("ca.key"), "-CAcreateserial",
    "-days", "2", "-extfile", file("server.ext"), "-out", file("server.pem"));
  return { caPem: fs.readFileSync(file("ca.pem"), "utf8"), certFile: file("server.pem"), keyFile: file("server.key") };
}
