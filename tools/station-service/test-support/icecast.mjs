// A real icecast2 on 127.0.0.1 for the listener count, from the repository's test template,
// with a source and listeners made of plain sockets.
import { spawn } from "node:child_process";
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const kTemplate = join(dirname(fileURLToPath(import.meta.url)), "../../../tests/fixtures/icecast.xml.in");
const kStartTimeoutMs = 30_000;
const kPortAttempts = 5;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answers(port) {
  try {
    const reply = await fetch(`http://127.0.0.1:${port}/status-json.xsl`, { signal: AbortSignal.timeout(1000) });
    await reply.arrayBuffer();
    return reply.ok;
  } catch {
    return false;
  }
}

/** Started and answering: {port, statusUrl, stop(), log()}. */
export async function startIcecast({ sourcePassword }) {
  const folder = mkdtempSync(join(tmpdir(), "station-service-icecast-"));
  // As root the server drops to nobody, which must still reach its log folder.
  chmodSync(folder, 0o755);
  mkdirSync(join(folder, "log"), { mode: 0o777 });
  chmodSync(join(folder, "log"), 0o777);
  const logPath = join(folder, "icecast.log");
  const log = () => {
    try {
      return readFileSync(logPath, "utf8");
    } catch {
      return "";
    }
  };

  for (let attempt = 0; attempt < kPortAttempts; attempt += 1) {
    const port = await freePort();
    const root = process.getuid() === 0;
    const config = readFileSync(kTemplate, "utf8")
      .replaceAll("@PORT@", String(port))
      .replaceAll("@SOURCE_PASSWORD@", sourcePassword)
      .replaceAll("@ADMIN_PASSWORD@", `admin-${port}`)
      .replaceAll("@SOURCES@", "4")
      .replaceAll("@CLIENTS@", "16")
      .replaceAll("@LOGDIR@", join(folder, "log"))
      .replaceAll("@CHANGEOWNER@", root ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "");
    const configPath = join(folder, "icecast.xml");
    writeFileSync(configPath, config);
    const out = openSync(logPath, "a");
    const child = spawn("icecast2", ["-c", configPath], { stdio: ["ignore", out, out] });
    closeSync(out);
    let exited = false;
    child.on("exit", () => {
      exited = true;
    });
    const deadline = Date.now() + kStartTimeoutMs;
    while (!exited && Date.now() < deadline && !(await answers(port))) await sleep(25);
    if (!exited && (await answers(port))) {
      const stop = async () => {
        if (!exited) {
          child.kill("SIGTERM");
          await new Promise((resolve) => child.once("exit", resolve));
        }
        rmSync(folder, { recursive: true, force: true });
      };
      return { port, statusUrl: `http://127.0.0.1:${port}/status-json.xsl`, stop, log };
    }
    // Another test may have taken the port in between.
    if (!exited) child.kill("SIGKILL");
  }
  const text = log();
  rmSync(folder, { recursive: true, force: true });
  throw new Error(`icecast2 did not start:\n${text}`);
}

function connectAndReadHead(port, request) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, "127.0.0.1");
    let head = "";
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error(`no answer to ${request.split("\r\n")[0]}: ${head}`));
    }, 5000);
    socket.on("error", (error) => {
      clearTimeout(timer);
      reject(error);
    });
    socket.on("data", function onData(data) {
      head += data.toString("latin1");
      if (!head.includes("\r\n\r\n")) return;
      socket.off("data", onData);
      clearTimeout(timer);
      if (!/^HTTP\/1\.[01] 200/.test(head)) {
        socket.destroy();
        reject(new Error(`refused: ${head.split("\r\n")[0]}`));
        return;
      }
      socket.resume();
      resolve(socket);
    });
    socket.write(request);
  });
}

/** A source on `mount` feeding filler bytes until stopped: {stop()}. */
export async function connectSource(port, mount, password) {
  const login = Buffer.from(`source:${password}`).toString("base64");
  const socket = await connectAndReadHead(
    port,
    `SOURCE ${mount} HTTP/1.0\r\nAuthorization: Basic ${login}\r\nContent-Type: audio/mpeg\r\n\r\n`,
  );
  const feed = setInterval(() => socket.write(Buffer.alloc(1024, 0x55)), 100);
  socket.write(Buffer.alloc(4096, 0x55));
  return {
    stop: () => {
      clearInterval(feed);
      socket.destroy();
    },
  };
}

/** A listener on `mount`: {stop()}. */
export async function connectListener(port, mount) {
  const socket = await connectAndReadHead(port, `GET ${mount} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n`);
  return { stop: () => socket.destroy() };
}
