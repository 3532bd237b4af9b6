#!/usr/bin/env node
// The local station service: `node tools/station-service/server.mjs --help` lists the options.
import { kUsage, parseOptions } from "./lib/options.mjs";
import { createStationService, listenStationService } from "./lib/service.mjs";
import { loadState } from "./lib/state-file.mjs";

function fail(message, status) {
  process.stderr.write(`station service: ${message}\n`);
  process.exit(status);
}

let parsed;
try {
  parsed = parseOptions(process.argv.slice(2));
} catch (error) {
  fail(`${error.message}\n\n${kUsage}`, 2);
}
if (parsed.help) {
  process.stdout.write(kUsage);
  process.exit(0);
}

let state = null;
if (parsed.config.stateFile) {
  try {
    state = loadState(parsed.config.stateFile, { warn: (line) => process.stderr.write(`station service: ${line}\n`) });
  } catch (error) {
    fail(error.message, 1);
  }
}

const service = createStationService(parsed.config, { state });
let listening;
try {
  listening = await listenStationService(service, parsed.port);
} catch (error) {
  const address = error.address ?? "127.0.0.1";
  if (error.code === "EADDRINUSE") {
    fail(`port ${parsed.port} on ${address} is already in use; stop what uses it or choose another with --port`, 1);
  }
  fail(`cannot listen on ${address.includes(":") ? `[${address}]` : address}:${parsed.port}: ${error.message}`, 1);
}
const addresses = [`http://127.0.0.1:${listening.port}`];
if (listening.ipv6) addresses.push(`http://[::1]:${listening.port}`);
process.stderr.write(`station service listening on ${addresses.join(" and ")}\n`);

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    listening.close().then(() => process.exit(0));
  });
}
