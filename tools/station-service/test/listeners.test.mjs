import assert from "node:assert/strict";
import { test } from "node:test";

import { connectListener, connectSource, startIcecast } from "../test-support/icecast.mjs";
import { kStation, startService } from "../test-support/service.mjs";

const kPassword = "source-secret";

async function countUntil(service, slug, wanted, timeoutMs = 15_000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  do {
    last = await service.request("GET", `/public/live/${encodeURIComponent(slug)}`);
    if (last.status === 200 && last.json.listeners === wanted) return last;
    await new Promise((resolve) => setTimeout(resolve, 50));
  } while (Date.now() < deadline);
  assert.fail(`listeners never became ${wanted}: ${last.status} ${last.text}`);
}

test("the listener count of the station's mount comes from the local Icecast", async (t) => {
  const icecast = await startIcecast({ sourcePassword: kPassword });
  const opened = [];
  t.after(async () => {
    for (const connection of opened) connection.stop();
    await icecast.stop();
  });
  const station = { ...kStation, slug: "test fm/1", icecast: { ...kStation.icecast, port: icecast.port } };
  const service = await startService({ station, statusUrl: icecast.statusUrl });
  t.after(() => service.close());

  // Off air: no source on the mount.
  const offAir = await service.request("GET", "/public/live/test%20fm%2F1");
  assert.equal(offAir.status, 200, offAir.text);
  assert.deepEqual(offAir.json, { listeners: 0 });
  assert.equal(offAir.headers.get("cache-control"), "no-store");

  opened.push(await connectSource(icecast.port, "/live", kPassword));
  await countUntil(service, "test fm/1", 0);
  // Listeners of another mount are not the station's.
  opened.push(await connectSource(icecast.port, "/other", kPassword));
  opened.push(await connectListener(icecast.port, "/other"));
  opened.push(await connectListener(icecast.port, "/live"));
  opened.push(await connectListener(icecast.port, "/live"));
  await countUntil(service, "test fm/1", 2);

  opened.pop().stop();
  await countUntil(service, "test fm/1", 1);

  const unknown = await service.request("GET", "/public/live/test-fm");
  assert.equal(unknown.status, 404);
  assert.equal(unknown.json.error, 'No station has the slug "test-fm"');

  // An Icecast that has gone away is a failure the console ignores, not a count.
  await icecast.stop();
  const gone = await service.request("GET", "/public/live/test%20fm%2F1");
  assert.equal(gone.status, 502);
  assert.match(gone.json.error, new RegExp(`^Icecast status unreachable at ${icecast.statusUrl}: `));
});

test("without an Icecast status address the count is 0", async (t) => {
  const service = await startService();
  t.after(() => service.close());
  const reply = await service.request("GET", "/public/live/test-fm");
  assert.equal(reply.status, 200);
  assert.deepEqual(reply.json, { listeners: 0 });
  const malformed = await service.request("GET", "/public/live/%E0%A4%A");
  assert.equal(malformed.status, 400);
  assert.equal(malformed.json.error, "Malformed station slug in the address");
});
