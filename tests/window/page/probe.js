// Calls the shell through the real bridge and reports every answer to the test.
const ipc = window.__BRIVEX_IPC__;
const settle = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err: String(err) }));
// The answer as the text it arrived as, for byte-exact checks (key order included).
const exact = (promise) =>
  promise.then((ok) => ({ ok: JSON.stringify(ok) }), (err) => ({ err: String(err) }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const results = {};

async function probe() {
  const config = await ipc.invoke("test_config");
  if (config.restart) {
    await ipc.invoke("plugin:process|restart");
    return;
  }
  if (config.updater) {
    results.check = await settle(ipc.invoke("plugin:updater|check", {}));
    return;
  }
  if (config.commands) {
    const stream = {
      host: "127.0.0.1", port: 8000, mount: "/live", password: "p", name: "n",
      bitrate: 128, sample_rate: 44100, channels: 1,
    };
    results.streamStatus = await exact(ipc.invoke("get_stream_status"));
    results.streamGain = await exact(ipc.invoke("set_stream_gain", { db: "-6" }));
    results.streamLevels = await exact(ipc.invoke("get_stream_levels"));
    results.startStream = await exact(ipc.invoke("start_stream_cmd", { config: stream }));
    results.session = await exact(ipc.invoke("load_session_cmd"));
    results.stopRecording = await exact(ipc.invoke("stop_recording_cmd"));
    results.unknown = await exact(ipc.invoke("no_such_cmd"));
    return;
  }
  if (config.mode === "dialogs") {
    // Each box holds the page until the operator answers it.
    results.alert = String(alert("Probe alert: the first line.\n\nThe second line."));
    results.accepted = confirm("Probe question (1)?\n\nAnswer it.");
    results.declined = confirm("Probe question (2)?\n\nAnswer it.");
    return;
  }
  if (config.mode === "paint") {
    const tip = document.createElement("div");
    tip.id = "tip";
    tip.title = "Probe tooltip with a long text";
    tip.style.cssText = "position: fixed; left: 150px; top: 120px; width: 60px; height: 30px; background: #2a6f4e";
    document.body.appendChild(tip);
    return;
  }
  if (config.pick) {
    results.picked = await settle(ipc.invoke("pick_probe"));
    return;
  }
  results.version = await settle(ipc.invoke("plugin:app|version"));
  results.name = await settle(ipc.invoke("plugin:app|name"));
  results.setTitle = await settle(ipc.invoke("plugin:window|set_title", { value: "changed" }));
  results.dialogOpen = await settle(ipc.invoke("plugin:dialog|open", {}));
  results.menuNew = await settle(ipc.invoke("plugin:menu|new", {}));
  results.unknown = await settle(ipc.invoke("Echo", {}));
  results.openFile = await settle(ipc.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  results.openFtp = await settle(ipc.invoke("plugin:opener|open_url", { url: "ftp://example.invalid/x" }));
  results.openHttps = await settle(ipc.invoke("plugin:opener|open_url", { url: "https://example.invalid/opened" }));
  results.openMail = await settle(ipc.invoke("plugin:opener|open_url", { url: "mailto:studio@example.invalid" }));
  results.echo = await settle(ipc.invoke("echo", { text: "a \"quoted\" \u2014 text", n: 7 }));
  results.echoNoArgs = await settle(ipc.invoke("echo"));
  results.bytes = await settle(ipc.invoke("echo", new Uint8Array([1, 2])));
  results.title = await settle(ipc.invoke("plugin:window|title"));
  results.setSize = await settle(ipc.invoke("plugin:window|set_size", { width: 400, height: 300 }));
  // The window has its new size once the X server has answered, later on a busy machine.
  for (const deadline = Date.now() + 15000; ; await sleep(50)) {
    results.sizeAfter = await settle(ipc.invoke("plugin:window|inner_size"));
    const size = results.sizeAfter.ok;
    if ((size && size.width === 400 && size.height === 300) || Date.now() > deadline) break;
  }

  const slow = settle(ipc.invoke("async_wait_release"));
  const sync = settle(ipc.invoke("sync_release"));
  results.asyncAnswer = await slow;
  results.syncAnswer = await sync;

  const received = [];
  let listener = 0;
  const delivered = new Promise((resolve) => {
    const handler = ipc.addCallback((event) => { received.push(event); resolve(event); });
    ipc.invoke("plugin:event|listen", { event: "test:ping", handler }).then((id) => {
      listener = id;
      return ipc.invoke("plugin:event|emit", { event: "test:ping", payload: { n: 7 } });
    });
  });
  results.event = await Promise.race([delivered, sleep(15000).then(() => "timeout")]);
  results.unlisten = await settle(ipc.invoke("plugin:event|unlisten", { event: "test:ping", listener }));
  await ipc.invoke("plugin:event|emit", { event: "test:ping", payload: { n: 8 } });
  await ipc.invoke("plugin:event|emit_to", { target: "elsewhere", event: "test:ping", payload: { n: 9 } });
  await sleep(300);
  results.eventsReceived = received.length;

  if (!config.port) return;
  const fromFrame = new Promise((resolve) =>
    window.addEventListener("message", (event) => resolve(event.data)));
  const frame = document.createElement("iframe");
  frame.src = `http://127.0.0.1:${config.port}/`;
  document.body.appendChild(frame);
  results.remoteFrame = await Promise.race([fromFrame, sleep(15000).then(() => "timeout")]);
}

probe()
  .catch((error) => { results.failure = String(error); })
  .finally(() => {
    ipc.invoke("report", { results });
    // Tells the test that this page is still loaded and still ours.
    setInterval(() => ipc.invoke("heartbeat"), 200);
  });
