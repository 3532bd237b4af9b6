import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { kLogoSizeLimit, kTicketLifetimeMs } from "../lib/logos.mjs";
import { loadState } from "../lib/state-file.mjs";
import { rawRequest, startService } from "../test-support/service.mjs";

// Enough of each format's header for the type check; the rest is filler.
const kImages = {
  "image/png": Buffer.concat([Buffer.from("89504e470d0a1a0a", "hex"), Buffer.alloc(120, 7)]),
  "image/jpeg": Buffer.concat([Buffer.from("ffd8ffe0", "hex"), Buffer.alloc(60, 1)]),
  "image/webp": Buffer.concat([Buffer.from("RIFF"), Buffer.alloc(4), Buffer.from("WEBPVP8 "), Buffer.alloc(40, 3)]),
};

describe("logo uploads", () => {
  let service;
  let token;
  before(async () => {
    service = await startService();
    token = await service.signIn();
  });
  after(() => service.close());

  async function ticket(contentType, size) {
    const reply = await service.request("POST", "/station/logo", { token, body: { contentType, size } });
    assert.equal(reply.status, 200, reply.text);
    return reply.json;
  }

  function put(url, bytes, headers) {
    return fetch(url, { method: "PUT", headers, body: bytes });
  }

  test("an image uploaded with its ticket is served back at the public address with its type", async () => {
    for (const [contentType, bytes] of Object.entries(kImages)) {
      const { uploadUrl, publicUrl, headers } = await ticket(contentType, bytes.length);
      assert.deepEqual(headers, { "Content-Type": contentType });
      assert.ok(uploadUrl.startsWith(service.base), uploadUrl);
      assert.ok(publicUrl.startsWith(`${service.base}/logos/`), publicUrl);

      const uploaded = await put(uploadUrl, bytes, headers);
      assert.equal(uploaded.status, 200, await uploaded.clone().text());

      const served = await fetch(publicUrl);
      assert.equal(served.status, 200);
      assert.equal(served.headers.get("content-type"), contentType);
      assert.equal(served.headers.get("x-content-type-options"), "nosniff");
      assert.equal(served.headers.get("access-control-allow-origin"), "*");
      assert.deepEqual(Buffer.from(await served.arrayBuffer()), bytes);

      const theme = { bg: "#000000", accent: "#ffffff", text: "#808080", logoUrl: publicUrl };
      assert.equal((await service.request("PATCH", "/station", { token, body: { theme } })).status, 200);
    }
  });

  test("the addresses name the host the client used", async () => {
    const reply = await fetch(`http://localhost:${service.port}/station/logo`, {
      method: "POST",
      headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
      body: JSON.stringify({ contentType: "image/png", size: 10 }),
    });
    const { uploadUrl, publicUrl } = await reply.json();
    assert.ok(uploadUrl.startsWith(`http://localhost:${service.port}/uploads/`), uploadUrl);
    assert.ok(publicUrl.startsWith(`http://localhost:${service.port}/logos/`), publicUrl);

    for (const host of [`127.0.0.1:${service.port}`, `[::1]:${service.port}`]) {
      const other = await rawRequest(service.port, {
        method: "POST",
        path: "/station/logo",
        headers: { Host: host, Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        chunks: [JSON.stringify({ contentType: "image/png", size: 10 })],
      });
      assert.equal(other.status, 200, other.text);
      assert.ok(other.json.uploadUrl.startsWith(`http://${host}/uploads/`), other.json.uploadUrl);
    }
  });

  test("a ticket request names an accepted type and a size up to 1 MiB", async () => {
    const cases = [
      [{ contentType: "image/svg+xml", size: 10 }, "contentType must be one of image/png, image/jpeg, image/webp"],
      [{ contentType: "image/gif", size: 10 }, "contentType must be one of image/png, image/jpeg, image/webp"],
      [{ size: 10 }, "contentType must be one of image/png, image/jpeg, image/webp"],
      [{ contentType: "image/png" }, "size must be a whole number of bytes above 0"],
      [{ contentType: "image/png", size: 0 }, "size must be a whole number of bytes above 0"],
      [{ contentType: "image/png", size: 10.5 }, "size must be a whole number of bytes above 0"],
      [{ contentType: "image/png", size: "10" }, "size must be a whole number of bytes above 0"],
      [{ contentType: "image/png", size: kLogoSizeLimit + 1 }, "That image is too large (max 1048576 bytes)"],
    ];
    for (const [body, error] of cases) {
      const reply = await service.request("POST", "/station/logo", { token, body });
      assert.equal(reply.status, 400, JSON.stringify(body));
      assert.equal(reply.json.error, error, JSON.stringify(body));
    }
    await ticket("image/png", kLogoSizeLimit);
  });

  test("an upload address takes one PUT of exactly the requested type and size", async () => {
    const png = kImages["image/png"];
    const cases = [
      ["a second PUT", png, { "Content-Type": "image/png" }, 404, "This upload address is unknown, used or expired; request a new one", true],
      ["another type", png, { "Content-Type": "image/webp" }, 400, "Content-Type must be image/png, as requested"],
      ["no type", png, {}, 400, "Content-Type must be image/png, as requested"],
      ["fewer bytes", png.subarray(0, 100), { "Content-Type": "image/png" }, 400, `The upload must be exactly ${png.length} bytes, as requested; 100 arrived`],
      ["more bytes", Buffer.concat([png, Buffer.alloc(1)]), { "Content-Type": "image/png" }, 413, `Request body too large (limit ${png.length} bytes)`],
      ["bytes of another format", Buffer.alloc(png.length, 0x41), { "Content-Type": "image/png" }, 400, "The uploaded bytes are not a PNG image"],
    ];
    for (const [label, bytes, headers, status, error, usedFirst] of cases) {
      const { uploadUrl } = await ticket("image/png", png.length);
      if (usedFirst) assert.equal((await put(uploadUrl, png, { "Content-Type": "image/png" })).status, 200);
      const reply = await put(uploadUrl, bytes, headers);
      assert.equal(reply.status, status, label);
      assert.equal((await reply.json()).error, error, label);
      if (!usedFirst) {
        const retry = await put(uploadUrl, png, { "Content-Type": "image/png" });
        assert.equal(retry.status, 404, `${label}: a refused upload used the address up`);
      }
    }
  });

  test("an upload address expires", async () => {
    const png = kImages["image/png"];
    const { uploadUrl } = await ticket("image/png", png.length);
    service.advance(kTicketLifetimeMs);
    const reply = await put(uploadUrl, png, { "Content-Type": "image/png" });
    assert.equal(reply.status, 404);
  });

  test("unknown logos are 404", async () => {
    const reply = await fetch(`${service.base}/logos/nothing.png`);
    assert.equal(reply.status, 404);
    assert.equal((await reply.json()).error, "No such logo");
  });
});

test("the logo the profile shows survives a restart with a state file", async (t) => {
  const folder = mkdtempSync(join(tmpdir(), "station-service-logo-"));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const stateFile = join(folder, "state.json");
  const png = kImages["image/png"];

  const first = await startService({ stateFile });
  const token = await first.signIn();
  const ticketReply = await first.request("POST", "/station/logo", { token, body: { contentType: "image/png", size: png.length } });
  const { uploadUrl, publicUrl, headers } = ticketReply.json;
  assert.equal((await fetch(uploadUrl, { method: "PUT", headers, body: png })).status, 200);
  const theme = { bg: "#000000", accent: "#ffffff", text: "#808080", logoUrl: publicUrl };
  assert.equal((await first.request("PATCH", "/station", { token, body: { theme } })).status, 200);
  await first.close();

  const second = await startService({ stateFile, state: loadState(stateFile) });
  t.after(() => second.close());
  const served = await fetch(`${second.base}${new URL(publicUrl).pathname}`);
  assert.equal(served.status, 200);
  assert.deepEqual(Buffer.from(await served.arrayBuffer()), png);
});
