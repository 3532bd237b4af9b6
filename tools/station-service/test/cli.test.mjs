import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";

import { loadState } from "../lib/state-file.mjs";

const kServer = join(dirname(fileURLToPath(import.meta.url)), "..", "server.mjs");
const kLineTimeoutMs = 15_000;

/** The service as the run command and the window tests start it; `env` adds to the test's own. */
function startProcess(args, env = {}) {
  const child = spawn(process.execPath, [kServer, ...args], { stdio: ["ignore", "pipe", "pipe"], env: { ...process.env, ...env } });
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

describe("the state file at start", () => {
  let folder;
  before(() => {
    folder = mkdtempSync(join(tmpdir(), "station-service-state-start-"));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  const kPng = Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), Buffer.alloc(40, 7)]);
  const kJpeg = Buffer.concat([Buffer.from("ffd8ffe0", "hex"), Buffer.alloc(40, 1)]);
  const kLogo = "Ab3_-xYz.png";
  const kHash = "0123456789abcdef".repeat(4);
  const kSessionsShape = '"sessions" must be a list of {"hash", "expires_at"}';

  // Shaped as the service writes it: every editable key, the logo the theme shows, one sign-in.
  const kWritten = {
    version: 1,
    edits: {
      description: "Nights",
      theme: { bg: "#000000", accent: "#ffffff", text: "#808080", logoUrl: `http://127.0.0.1:1/logos/${kLogo}`, logoSize: 120 },
      timezone: "UTC",
      location: "Harbour",
      schedule: { shows: [{ name: "Late", date: "2026-03-02", startTime: "22:00", endTime: "23:00" }] },
    },
    logos: { [kLogo]: { contentType: "image/png", data: kPng.toString("base64") } },
    sessions: [{ hash: kHash, expires_at: 1_800_000_000_000 }],
  };

  test("a broken entry stops the start with the reason and no trace, and the file is left as it was", async () => {
    const cases = [
      [(s) => (s.logos[kLogo] = null), `logos["${kLogo}"] must be an object with "contentType" and "data"`],
      [(s) => (s.logos[kLogo] = "data"), `logos["${kLogo}"] must be an object with "contentType" and "data"`],
      [(s) => (s.logos[kLogo] = []), `logos["${kLogo}"] must be an object with "contentType" and "data"`],
      [(s) => delete s.logos[kLogo].contentType, `logos["${kLogo}"].contentType must be one of image/png, image/jpeg, image/webp`],
      [(s) => (s.logos[kLogo].contentType = "image/gif"), `logos["${kLogo}"].contentType must be one of image/png, image/jpeg, image/webp`],
      [(s) => (s.logos[kLogo].contentType = 7), `logos["${kLogo}"].contentType must be one of image/png, image/jpeg, image/webp`],
      [(s) => (s.logos[kLogo].contentType = "image/jpeg"), `logos["${kLogo}"] is image/jpeg, so its name must end in .jpg`],
      [(s) => delete s.logos[kLogo].data, `logos["${kLogo}"].data must be base64 text`],
      [(s) => (s.logos[kLogo].data = 12), `logos["${kLogo}"].data must be base64 text`],
      [(s) => (s.logos[kLogo].data = "not base64!"), `logos["${kLogo}"].data must be base64 text`],
      [(s) => (s.logos[kLogo].data = s.logos[kLogo].data.slice(0, -3)), `logos["${kLogo}"].data must be base64 text`],
      [(s) => (s.logos[kLogo].data = ""), `logos["${kLogo}"].data must hold 1 to 1048576 bytes`],
      [
        (s) => (s.logos[kLogo].data = Buffer.concat([kPng, Buffer.alloc(1024 * 1024)]).toString("base64")),
        `logos["${kLogo}"].data must hold 1 to 1048576 bytes`,
      ],
      [(s) => (s.logos[kLogo].data = kJpeg.toString("base64")), `logos["${kLogo}"].data is not a PNG image`],
      [(s) => (s.logos[kLogo].storedAt = 5), `logos["${kLogo}"] has an unknown key "storedAt"`],
      [
        (s) => (s.logos = { "../x.png": s.logos[kLogo] }),
        'logos["../x.png"]: a logo name is letters, digits, "_" or "-" and .png, .jpg or .webp',
      ],
      [(s) => (s.logos = [s.logos[kLogo]]), '"logos" must be an object'],
      [(s) => (s.sessions[0] = null), `${kSessionsShape}: sessions[0] must be an object with "hash" and "expires_at"`],
      [(s) => (s.sessions[0] = [kHash, 1]), `${kSessionsShape}: sessions[0] must be an object with "hash" and "expires_at"`],
      [(s) => delete s.sessions[0].hash, `${kSessionsShape}: sessions[0].hash must be 64 lower-case hexadecimal digits`],
      [(s) => (s.sessions[0].hash = 5), `${kSessionsShape}: sessions[0].hash must be 64 lower-case hexadecimal digits`],
      [(s) => (s.sessions[0].hash = kHash.toUpperCase()), `${kSessionsShape}: sessions[0].hash must be 64 lower-case hexadecimal digits`],
      [(s) => (s.sessions[0].hash = kHash.slice(1)), `${kSessionsShape}: sessions[0].hash must be 64 lower-case hexadecimal digits`],
      [(s) => delete s.sessions[0].expires_at, `${kSessionsShape}: sessions[0].expires_at must be a whole number of milliseconds`],
      [
        (s) => (s.sessions[0].expires_at = "2027-01-01T00:00:00Z"),
        `${kSessionsShape}: sessions[0].expires_at must be a whole number of milliseconds`,
      ],
      [(s) => (s.sessions[0].expires_at = 1.5), `${kSessionsShape}: sessions[0].expires_at must be a whole number of milliseconds`],
      [(s) => s.sessions.push({ ...s.sessions[0], token: "clear" }), `${kSessionsShape}: sessions[1] has an unknown key "token"`],
      [(s) => (s.sessions = { [kHash]: 1 }), kSessionsShape],
      // Codes are never written; a file that holds some is not one this service wrote.
      [(s) => (s.codes = {}), 'unknown member "codes"; a state file holds version, edits, logos, sessions'],
      [(s) => (s.edits = [s.edits]), 'expected an object with "version": 1 and "edits"'],
      [(s) => (s.edits.theme = null), "theme must be an object"],
      [(s) => (s.edits.schedule.shows[0] = null), "schedule.shows[0] must be an object"],
      [(s) => (s.edits.timezone = 0), "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      // Only the names Intl gives a local zone it cannot name are read as UTC.
      [(s) => (s.edits.timezone = ""), "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      [(s) => (s.edits.timezone = "Europe/Atlantis"), "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      [(s) => (s.edits.timezone = "GMT+2"), "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      // A file refused for another entry says nothing of its zone.
      [
        (s) => ((s.edits.timezone = "Etc/Unknown"), (s.sessions[0].hash = 5)),
        `${kSessionsShape}: sessions[0].hash must be 64 lower-case hexadecimal digits`,
      ],
    ];
    const whole = join(folder, "whole.json");
    writeFileSync(whole, JSON.stringify(kWritten));
    assert.notEqual(loadState(whole), null, "the unbroken file loads");
    const check = async ([breakIt, why], index) => {
      const state = structuredClone(kWritten);
      breakIt(state);
      const text = JSON.stringify(state, null, 2);
      const stateFile = join(folder, `broken-${index}.json`);
      writeFileSync(stateFile, text);
      const service = startProcess(["--port", "0", "--state-file", stateFile]);
      const listening = service.waitFor(/listening on/).then(() => "listening", () => "neither");
      const outcome = await Promise.race([service.exited, listening]);
      service.child.kill("SIGKILL");
      const { stderr } = service.output();
      assert.equal(stderr, `station service: The state file ${stateFile} is not usable (${why}); fix or move it\n`, why);
      assert.equal(outcome, 1, why);
      assert.equal(readFileSync(stateFile, "utf8"), text, why);
    };
    // A few at a time, one process each; every case that fails is named, not only the first.
    const kAtOnce = 4;
    const failures = [];
    for (let first = 0; first < cases.length; first += kAtOnce) {
      const batch = cases.slice(first, first + kAtOnce).map((item, offset) => check(item, first + offset));
      for (const result of await Promise.allSettled(batch)) {
        if (result.status === "rejected") failures.push(result.reason.message);
      }
    }
    assert.deepEqual(failures, []);
  });

  /** The service on `stateFile`, a client for it, and a stop that expects a clean exit. */
  const startOn = async (t, stateFile, env = {}) => {
    const service = startProcess(["--port", "0", "--state-file", stateFile], env);
    t.after(() => service.child.kill("SIGKILL"));
    const [, port] = await service.waitFor(/listening on http:\/\/127\.0\.0\.1:([0-9]+)/);
    const base = `http://127.0.0.1:${port}`;
    const call = (method, path, { token, body } = {}) =>
      fetch(base + path, {
        method,
        headers: { "Content-Type": "application/json", ...(token ? { Authorization: `Bearer ${token}` } : {}) },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
    const signIn = async (email) => {
      assert.equal((await call("POST", "/auth/request-otp", { body: { email } })).status, 200);
      const [, code] = await service.waitFor(new RegExp(`^sign-in code for ${email.replaceAll(".", "\\.")}: ([0-9]{6})$`, "m"));
      return (await (await call("POST", "/auth/verify-otp", { body: { email, code } })).json()).token;
    };
    const stop = async () => {
      service.child.kill("SIGTERM");
      assert.equal(await service.exited, 0);
      assert.equal(service.output().stderr.includes("    at "), false, "no stack trace");
    };
    return { base, call, signIn, stop, stderr: () => service.output().stderr };
  };

  test("a file the service wrote loads on the next start, and so does one from before sign-ins were kept", async (t) => {
    const stateFile = join(folder, "written.json");
    const start = () => startOn(t, stateFile);

    const first = await start();
    const token = await first.signIn("first@station.test");
    await first.signIn("second@station.test");
    const ticket = await (await first.call("POST", "/station/logo", { token, body: { contentType: "image/png", size: kPng.length } })).json();
    assert.equal((await fetch(ticket.uploadUrl, { method: "PUT", headers: ticket.headers, body: kPng })).status, 200);
    const edits = structuredClone(kWritten.edits);
    edits.theme.logoUrl = ticket.publicUrl;
    const patched = await first.call("PATCH", "/station", { token, body: edits });
    assert.equal(patched.status, 200);
    const profile = await patched.json();
    await first.stop();
    const written = JSON.parse(readFileSync(stateFile, "utf8"));
    assert.equal(Object.keys(written.logos).length, 1, "the file holds the logo");
    assert.equal(written.sessions.length, 2, "the file holds both sign-ins");

    const second = await start();
    const reply = await second.call("GET", "/station", { token });
    assert.equal(reply.status, 200);
    assert.deepEqual(await reply.json(), profile);
    const logo = await fetch(second.base + new URL(ticket.publicUrl).pathname);
    assert.deepEqual(Buffer.from(await logo.arrayBuffer()), kPng);
    await second.stop();

    // As the service wrote it before sign-ins were kept: no "sessions".
    delete written.sessions;
    writeFileSync(stateFile, JSON.stringify(written, null, 2));
    const third = await start();
    assert.equal((await third.call("GET", "/station", { token })).status, 401, "no sign-in came from the file");
    const served = await fetch(third.base + new URL(ticket.publicUrl).pathname);
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), kPng);
    await third.stop();
  });

  test("a local zone without an IANA name is stored as UTC, so the sign-in survives the restart", async (t) => {
    // An empty TZ reads as Etc/Unknown, a POSIX offset as GMT+02:00; neither passes the change check.
    for (const tz of ["", "GMT+2"]) {
      const stateFile = join(folder, `local-zone-${tz || "empty"}.json`);
      const first = await startOn(t, stateFile, { TZ: tz });
      const token = await first.signIn("local@station.test");
      await first.stop();
      assert.equal(JSON.parse(readFileSync(stateFile, "utf8")).edits.timezone, "UTC", `TZ=${tz}`);

      const second = await startOn(t, stateFile, { TZ: tz });
      const reply = await second.call("GET", "/station", { token });
      assert.equal(reply.status, 200, `TZ=${tz}: still signed in`);
      assert.equal((await reply.json()).timezone, "UTC", `TZ=${tz}`);
      await second.stop();
    }
  });

  test("a local zone an earlier service stored without an IANA name loads as UTC, with one line, and nothing else is lost", async (t) => {
    for (const stored of ["Etc/Unknown", "GMT+02:00", "GMT-14:00"]) {
      const stateFile = join(folder, `stored-zone-${stored.replace("/", "-")}.json`);
      const first = await startOn(t, stateFile);
      const token = await first.signIn("kept@station.test");
      const edits = { ...structuredClone(kWritten.edits), timezone: "Europe/Lisbon" };
      delete edits.theme.logoUrl;
      const patched = await first.call("PATCH", "/station", { token, body: edits });
      assert.equal(patched.status, 200);
      const profile = await patched.json();
      await first.stop();
      const written = JSON.parse(readFileSync(stateFile, "utf8"));
      written.edits.timezone = stored;
      writeFileSync(stateFile, JSON.stringify(written, null, 2));

      const second = await startOn(t, stateFile);
      const reply = await second.call("GET", "/station", { token });
      assert.equal(reply.status, 200, `${stored}: the sign-in is kept`);
      assert.deepEqual(await reply.json(), { ...profile, timezone: "UTC" }, stored);
      await second.stop();
      const warnings = second.stderr().split("\n").filter((line) => line.startsWith("station service: "));
      assert.deepEqual(
        warnings,
        [`station service: the state file ${stateFile} holds the time zone "${stored}", which is not an IANA name; UTC is used instead`],
      );
    }
  });
});
