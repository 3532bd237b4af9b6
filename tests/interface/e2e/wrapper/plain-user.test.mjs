// run-isolated.sh as a plain user, the way the README's test command runs it without root: the
// command must see the caller's own ids (icecast2 refuses root, and a change of owner to nobody
// fails where only the caller is mapped), a private loopback whose low ports it may bind, private
// copies of the hosts file and the CA bundle that it may rewrite, and it must still be able to
// make a mount namespace of its own (xvfb.sh does). Root runs the wrapper as nobody; a plain user
// runs it as itself.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
// icecast2's start and a user namespace's set-up take as long as a loaded machine makes them.
const kRunTimeoutMs = 120_000;
const kNobody = 65534;
const kProbeName = "isolation-probe.brivex.test";
const kSystemFiles = ["/etc/hosts", "/etc/ssl/certs/ca-certificates.crt"];

// What the command reports from inside the wrapper, as one JSON line.
const kProbe = `
import { spawnSync } from "node:child_process";
import dns from "node:dns/promises";
import fs from "node:fs";
import net from "node:net";
import { startIcecast } from "./tools/station-service/test-support/icecast.mjs";

const report = { uid: process.getuid(), gid: process.getgid() };
try {
  const icecast = await startIcecast({ sourcePassword: "isolation-probe" });
  report.icecast = (await fetch(icecast.statusUrl)).status;
  await icecast.stop();
} catch (error) {
  report.icecast = error.message;
}
// An https peer listens on 443, as root's tests may.
report.port443 = await new Promise((resolve) => {
  const server = net.createServer();
  server.once("error", (error) => resolve(error.message));
  server.listen(443, "127.0.0.1", () => server.close(() => resolve("bound")));
});
const rewrite = (file, line) => {
  try {
    fs.writeFileSync(file, fs.readFileSync(file, "utf8") + line);
    return "rewritten";
  } catch (error) {
    return error.message;
  }
};
report.hosts = rewrite("/etc/hosts", "\\n127.0.0.1 ${kProbeName}\\n");
report.lookup = await dns.lookup("${kProbeName}", { family: 4 }).then((found) => found.address, (error) => error.message);
report.certificates = rewrite("/etc/ssl/certs/ca-certificates.crt", "\\n# isolation probe\\n");
const nested = spawnSync("unshare", ["--user", "--map-root-user", "--mount", "--propagation", "private", "true"], { encoding: "utf8" });
report.nestedMountNamespace = nested.status === 0 ? "made" : nested.stderr;
console.log(JSON.stringify(report));
`;

const digest = (file) => crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");

let folder;
let caller;
let systemFilesBefore;
before(() => {
  // A copy of what the command needs, which the plain user can read wherever the checkout lies.
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "run-isolated-plain-user-"));
  fs.chmodSync(folder, 0o755);
  for (const file of [
    "tests/interface/e2e/run-isolated.sh",
    "tools/station-service/test-support/icecast.mjs",
    "tests/fixtures/icecast.xml.in",
  ]) {
    fs.mkdirSync(path.dirname(path.join(folder, file)), { recursive: true, mode: 0o755 });
    fs.copyFileSync(path.join(repoRoot, file), path.join(folder, file));
  }
  fs.writeFileSync(path.join(folder, "probe.mjs"), kProbe);
  const root = process.getuid() === 0;
  caller = root ? { uid: kNobody, gid: kNobody } : { uid: process.getuid(), gid: process.getgid() };
  fs.mkdirSync(path.join(folder, "tmp"), { mode: 0o700 });
  if (root) fs.chownSync(path.join(folder, "tmp"), caller.uid, caller.gid);
  systemFilesBefore = Object.fromEntries(kSystemFiles.filter((file) => fs.existsSync(file)).map((file) => [file, digest(file)]));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));

function runAsCaller(command) {
  const asCaller =
    process.getuid() === 0
      ? ["setpriv", `--reuid=${caller.uid}`, `--regid=${caller.gid}`, "--clear-groups", "--"]
      : [];
  const [program, ...args] = [...asCaller, "bash", path.join(folder, "tests/interface/e2e/run-isolated.sh"), ...command];
  const env = { ...process.env, TMPDIR: path.join(folder, "tmp"), HOME: path.join(folder, "tmp") };
  delete env.BRIVEX_E2E_ISOLATED;
  delete env.BRIVEX_E2E_CALLER_IDS;
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { cwd: folder, env, stdio: ["ignore", "pipe", "pipe"] });
    let output = "";
    let errors = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stderr.on("data", (chunk) => (errors += chunk));
    const timer = setTimeout(() => child.kill("SIGKILL"), kRunTimeoutMs);
    child.on("error", reject);
    child.on("close", (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, output, errors });
    });
  });
}

test("a plain user's command runs as that user, starts icecast2, rewrites private copies of the hosts file and the CA bundle, and makes a further mount namespace", async () => {
  const run = await runAsCaller(["node", path.join(folder, "probe.mjs")]);
  assert.equal(run.code, 0, `the wrapper failed (${run.signal ?? run.code}):\n${run.errors}`);
  const report = JSON.parse(run.output.trim().split("\n").at(-1));
  assert.deepEqual(report, {
    uid: caller.uid,
    gid: caller.gid,
    icecast: 200,
    port443: "bound",
    hosts: "rewritten",
    lookup: "127.0.0.1",
    certificates: "rewritten",
    nestedMountNamespace: "made",
  });
  // The copies were the command's own.
  for (const [file, hash] of Object.entries(systemFilesBefore)) assert.equal(digest(file), hash, `${file} is unchanged outside`);
});
