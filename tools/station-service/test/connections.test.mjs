import assert from "node:assert/strict";
import net from "node:net";
import { test } from "node:test";

import { kHeadersTimeoutMs, kMaxOpenConnections, kRequestTimeoutMs } from "../lib/service.mjs";
import { startService } from "../test-support/service.mjs";

// Load may delay the service's checks; a connection still open this long after its time-out is a fault.
const kSlack = 10_000;

function connect(port) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: "127.0.0.1", port }, () => resolve(socket));
    socket.once("error", reject);
  });
}

/** Resolves with what the service sent once it closes `socket`, or null if it is still open after `ms`. */
function closedWithin(socket, ms) {
  return new Promise((resolve) => {
    let received = "";
    socket.on("data", (data) => {
      received += data;
    });
    socket.on("error", () => {});
    const timer = setTimeout(() => resolve(null), ms);
    socket.on("close", () => {
      clearTimeout(timer);
      resolve(received);
    });
  });
}

test("a client that trickles its headers or its body is cut off after a few seconds", async (t) => {
  const service = await startService();
  t.after(() => service.close());
  const host = `127.0.0.1:${service.port}`;

  const silent = await connect(service.port);
  const slowHeaders = await connect(service.port);
  slowHeaders.write(`POST /auth/request-otp HTTP/1.1\r\nHost: ${host}\r\n`);
  const slowBody = await connect(service.port);
  slowBody.write(`POST /auth/request-otp HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"em`);
  // One more byte a second keeps each of them busy, never idle.
  const drip = setInterval(() => {
    slowHeaders.write("X");
    slowBody.write(" ");
  }, 1000);
  t.after(() => clearInterval(drip));

  const [silentEnd, headersEnd, bodyEnd] = await Promise.all([
    closedWithin(silent, kHeadersTimeoutMs + kSlack),
    closedWithin(slowHeaders, kHeadersTimeoutMs + kSlack),
    closedWithin(slowBody, kRequestTimeoutMs + kSlack),
  ]);
  assert.notEqual(silentEnd, null, "a connection that sends nothing is closed");
  assert.notEqual(headersEnd, null, "trickled headers are cut off");
  assert.notEqual(bodyEnd, null, "a trickled body is cut off");
  assert.match(headersEnd, /^HTTP\/1\.1 408 /);
  assert.match(bodyEnd, /^HTTP\/1\.1 408 /);
});

test("open connections are capped across the service, and a freed place is usable again", async (t) => {
  const service = await startService();
  t.after(() => service.close());
  const held = [];
  t.after(() => held.forEach((socket) => socket.destroy()));
  for (let index = 0; index < kMaxOpenConnections; index += 1) held.push(await connect(service.port));

  const request = `GET /public/live/test-fm HTTP/1.1\r\nHost: 127.0.0.1:${service.port}\r\nConnection: close\r\n\r\n`;
  const extra = await connect(service.port);
  extra.write(request);
  const refused = await closedWithin(extra, kSlack);
  assert.equal(refused, "", "a connection past the cap is closed unanswered");

  held.pop().destroy();
  // The service learns of the close on its own time; try again until it has, within the slack.
  const deadline = Date.now() + kSlack;
  let answer = "";
  while (answer === "" && Date.now() < deadline) {
    const again = await connect(service.port);
    again.write(request);
    answer = (await closedWithin(again, kSlack)) ?? "";
  }
  assert.match(answer, /^HTTP\/1\.1 200 /);
});
