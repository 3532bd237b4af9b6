import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

const kServer = join(dirname(fileURLToPath(import.meta.url)), "..", "server.mjs");
const kLineTimeoutMs = 15_000;

/** The service as the run command and the window tests start it. */
function startProcess(args) {
  const child = spawn(process.execPath, [kServer, ...args], { stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  const waiters = [];
  child.stdout.on("data", (data) => {
    stdout += data;
  });
  child.stderr.on("data", (data) => {
    stderr += data;
    for (const waiter of [...waiters]) waiter();
  });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));

  /** The first match of `pattern` on standard error, once it appears. */
  function waitFor(pattern) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const match = pattern.exec(stderr);
        if (!match) return false;
        waiters.splice(waiters.indexOf(check), 1);
        clearTimeout(timer);
        resolve(match);
        return true;
      };
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(check), 1);
        reject(new Error(`no ${pattern} on standard error: ${stderr}`));
      }, kLineTimeoutMs);
      waiters.push(check);
      check();
    });
  }
  return { child, exited, waitFor, output: () => ({ stdout, stderr }) };
}

async function run(args) {
  const started = startProcess(args);
  const code = await started.exited;
  return { code, ...started.output() };
}

function occupyPort(host = "127.0.0.1") {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, host, () => resolve(server));
  });
}

/** True when this kernel lets a program listen on [::1]. */
function hasIpv6Loopback() {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once("error", () => resolve(false));
    probe.listen(0, "::1", () => probe.close(() => resolve(true)));
  });
}

function tryConnect(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.on("connect", () => {
      socket.destroy();
      resolve("connected");
    });
    socket.on("error", (error) => resolve(error.code));
  });
}

describe("the command line", () => {
  let folder;
  before(() => {
    folder = mkdtempSync(join(tmpdir(), "station-service-cli-"));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  test("--help lists every option and exits 0", async () => {
    const { code, stdout } = await run(["--help"]);
    assert.equal(code, 0);
    for (const option of [
      "--port",
      "--station-name",
      "--station-slug",
      "--icecast-host",
      "--icecast-port",
      "--icecast-mount",
      "--icecast-password",
      "--icecast-password-file",
      "--icecast-status-url",
      "--state-file",
    ]) {
      assert.ok(stdout.includes(`  ${option} `), option);
    }
  });

  test("bad options exit 2 with the reason and the usage", async () => {
    const cases = [
      [["--port", "x"], '--port must be a port number (0-65535), not "x"'],
      [["--port", "65536"], '--port must be a port number (0-65535), not "65536"'],
      [["--icecast-port", "0"], '--icecast-port must be a port number (1-65535), not "0"'],
      [["--icecast-mount", "live"], '--icecast-mount must start with "/", not "live"'],
      [["--icecast-status-url", "ftp://x/status"], '--icecast-status-url must be an http or https address, not "ftp://x/status"'],
      [["--station-name", " "], "--station-name must not be empty"],
      [["--icecast-password", "a", "--icecast-password-file", "f"], "Give --icecast-password or --icecast-password-file, not both"],
      [["--icecast-password-file", join(folder, "absent")], "Cannot read --icecast-password-file"],
      [["--colour"], "Unknown option '--colour'"],
      [["extra"], "Unexpected argument 'extra'"],
    ];
    for (const [args, message] of cases) {
      const { code, stderr } = await run(args);
      assert.equal(code, 2, args.join(" "));
      assert.ok(stderr.startsWith("station service: "), stderr);
      assert.ok(stderr.includes(message), `${args.join(" ")}: ${stderr}`);
      assert.ok(stderr.includes("Usage: "), args.join(" "));
    }
  });

  test("signs in from the printed code and hands out the login it was given, on both loopbacks", async (t) => {
    const passwordFile = join(folder, "password");
    writeFileSync(passwordFile, "from-the-file\n");
    const service = startProcess([
      "--port", "0",
      "--station-name", "Night Shift",
      "--station-slug", "night",
      "--icecast-host", "127.0.0.1",
      "--icecast-port", "8111",
      "--icecast-mount", "/night",
      "--icecast-password-file", passwordFile,
    ]);
    t.after(() => service.child.kill("SIGKILL"));
    const [, port, v6Port] = await service.waitFor(
      /station service listening on http:\/\/127\.0\.0\.1:([0-9]+)(?: and http:\/\/\[::1\]:([0-9]+))?\n/,
    );
    const base = `http://127.0.0.1:${port}`;

    const post = (path, body) =>
      fetch(base + path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    assert.equal((await post("/auth/request-otp", { email: "night@station.test" })).status, 200);
    const [, code] = await service.waitFor(/^sign-in code for night@station\.test: ([0-9]{6})$/m);
    const verified = await post("/auth/verify-otp", { email: "night@station.test", code });
    assert.equal(verified.status, 200);
    const { station, token } = await verified.json();
    assert.equal(station.name, "Night Shift");
    assert.equal(station.slug, "night");
    assert.deepEqual(station.credentials, { host: "127.0.0.1", port: 8111, mount: "/night", password: "from-the-file" });
    assert.equal(station.stream_url, "http://127.0.0.1:8111/night");

    // A client may try either loopback for "localhost"; both are this service.
    if (await hasIpv6Loopback()) {
      assert.equal(v6Port, port);
      const reply = await fetch(`http://[::1]:${port}/station`, { headers: { Authorization: `Bearer ${token}` } });
      assert.equal(reply.status, 200, "the IPv6 loopback is answered by this service");
      assert.equal((await reply.json()).name, "Night Shift");
    } else {
      assert.equal(v6Port, undefined);
    }
    assert.notEqual(await tryConnect("127.0.0.2", Number(port)), "connected", "loopback addresses only");

    service.child.kill("SIGTERM");
    assert.equal(await service.exited, 0);
    assert.ok(!service.output().stderr.includes("from-the-file"), "the password is never printed");
  });

  test("a port in use is a clear error", async (t) => {
    const holder = await occupyPort();
    t.after(() => holder.close());
    const { port } = holder.address();
    const { code, stderr } = await run(["--port", String(port)]);
    assert.equal(code, 1);
    assert.equal(
      stderr,
      `station service: port ${port} on 127.0.0.1 is already in use; stop what uses it or choose another with --port\n`,
    );
  });

  test("an address of the port held by another program stops the start and is named", async (t) => {
    if (!(await hasIpv6Loopback())) {
      t.skip("this kernel has no IPv6 loopback");
      return;
    }
    // As another account would: [::1] only, with 127.0.0.1 of the same port free.
    const holder = await occupyPort("::1");
    t.after(() => holder.close());
    const { port } = holder.address();
    const service = startProcess(["--port", String(port)]);
    t.after(() => service.child.kill("SIGKILL"));
    const outcome = await Promise.race([
      service.exited,
      service.waitFor(/listening on/).then(() => "listening", () => "neither"),
    ]);
    assert.equal(outcome, 1, "it must not start with half of the loopback taken");
    assert.equal(
      service.output().stderr,
      `station service: port ${port} on ::1 is already in use; stop what uses it or choose another with --port\n`,
    );
  });

  test("an unusable state file stops the start and is left as it was", async () => {
    const stateFile = join(folder, "state.json");
    writeFileSync(stateFile, "{ half");
    const { code, stderr } = await run(["--port", "0", "--state-file", stateFile]);
    assert.equal(code, 1);
    assert.match(stderr, new RegExp(`^station service: The state file ${stateFile} is not usable \\(.*\\); fix or move it\\n$`));
    assert.equal(readFileSync(stateFile, "utf8"), "{ half");
  });
});
