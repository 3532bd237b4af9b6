// The run command (scripts/run.sh) as a user starts it, on this file's display and loopback:
// killed with SIGKILL, which no trap sees, it still leaves no server and no password behind.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, test } from "node:test";

import { brivexExecutable, repoRoot, startDesktop, stationServicePort, waitFor } from "./harness.mjs";

// The run configures and builds first (nothing to do on a built tree), which takes a while on a
// busy machine; the children must be gone well within the second limit, which allows for load.
const kStartTimeoutMs = 180_000;
const kEndTimeoutMs = 15_000;

/** The ids of `pid`'s children, by command name. */
function childrenOf(pid) {
  let ids = [];
  try {
    ids = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean);
  } catch {
    return new Map();
  }
  const named = new Map();
  for (const id of ids) {
    try {
      named.set(fs.readFileSync(`/proc/${id}/comm`, "utf8").trim(), Number(id));
    } catch {
      // Ended meanwhile.
    }
  }
  return named;
}

/** True while `pid` runs; a zombie has ended. */
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

function answers(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

let desktop;
before(async () => {
  desktop = await startDesktop("run-command");
});
after(() => desktop?.stop());

test("a run killed with SIGKILL takes its servers and its folder with it, and a later run clears what an older one left", async (t) => {
  const tmp = path.join(desktop.dir, "tmp");
  fs.mkdirSync(tmp, { mode: 0o700 });
  // What a run killed together with its guard leaves: its folder, with the source password.
  const stale = path.join(tmp, "brivex-studio.Stale1");
  fs.mkdirSync(stale, { mode: 0o700 });
  fs.writeFileSync(path.join(stale, "source-password"), "left-behind\n");
  const other = path.join(tmp, "brivex-studio-notes");
  fs.mkdirSync(other);

  const run = desktop.spawn("bash", [path.join(repoRoot, "scripts", "run.sh")], {
    env: { ...desktop.env, TMPDIR: tmp, BRIVEX_BUILD_DIR: path.dirname(path.dirname(brivexExecutable)) },
  });
  const children = await waitFor(
    () => {
      if (run.done) throw new Error(`the run ended early:\n${run.output}`);
      const named = childrenOf(run.pid);
      return ["icecast2", "node", "briVex"].every((name) => named.has(name)) ? named : null;
    },
    { timeoutMs: kStartTimeoutMs, what: "the run's icecast2, station service and briVex" },
  );
  // The desktop stops what it started itself; these are the run's, and must not outlive a failure.
  t.after(() => {
    for (const pid of children.values()) {
      if (running(pid)) process.kill(pid, "SIGKILL");
    }
  });
  await waitFor(() => answers(stationServicePort), { what: "the station service" });

  const folders = fs.readdirSync(tmp).filter((name) => name.startsWith("brivex-studio."));
  assert.equal(folders.length, 1, `only this run's folder is left: ${folders}`);
  assert.notEqual(folders[0], path.basename(stale), "the folder of a run that is gone was removed");
  assert.ok(fs.existsSync(other), "what is not a run's folder stays");
  const own = path.join(tmp, folders[0]);
  assert.ok(fs.existsSync(path.join(own, "source-password")));

  process.kill(run.pid, "SIGKILL");
  await run.exited;
  const ended = await waitFor(() => [...children.values()].every((pid) => !running(pid)), {
    timeoutMs: kEndTimeoutMs,
    what: `the end of ${[...children.keys()].join(", ")}`,
  }).catch((error) => error);
  const left = [...children].filter(([, pid]) => running(pid)).map(([name]) => name);
  assert.equal(ended, true, `still running after the run was killed: ${left.join(", ")}`);
  await waitFor(() => !fs.existsSync(own), { timeoutMs: kEndTimeoutMs, what: "the removal of the run's folder" });
  assert.equal(await answers(stationServicePort), false, "the station service's port is free again");
});
