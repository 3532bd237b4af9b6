// The command line of server.mjs.
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";

export const kUsage = `Usage: node tools/station-service/server.mjs [options]

A local station service for developing and testing briVex Studio. It listens on 127.0.0.1 and,
where the kernel has IPv6, on ::1 (the same port on both), prints each sign-in code on standard
error as "sign-in code for ADDRESS: CODE", and hands out the Icecast source login below to every
station profile it serves.

Options:
  --port N                     port to listen on (default 8787; 0 picks a free one)
  --station-name TEXT          the station's display name (default "Local Radio")
  --station-slug TEXT          the station's slug (default "local")
  --icecast-host HOST          Icecast host handed out in the credentials (default 127.0.0.1)
  --icecast-port N             Icecast port handed out (default 8000)
  --icecast-mount PATH         Icecast mount handed out (default /live)
  --icecast-password TEXT      Icecast source password handed out (default hackme)
  --icecast-password-file F    read that password from the first line of file F instead
                               (keeps it out of the process list)
  --icecast-status-url URL     Icecast's status-json.xsl, for the live listener count
                               (without it the count is always 0)
  --state-file F               keep the edited profile, its logo and the sign-ins (a hash of
                               each token) in file F, so they survive a restart
  -h, --help                   show this text
`;

const kDefaults = {
  port: 8787,
  stationName: "Local Radio",
  stationSlug: "local",
  icecastHost: "127.0.0.1",
  icecastPort: 8000,
  icecastMount: "/live",
  icecastPassword: "hackme",
};

function portNumber(text, option, { zeroAllowed }) {
  const value = /^[0-9]+$/.test(text) ? Number(text) : NaN;
  if (!(value >= (zeroAllowed ? 0 : 1) && value <= 65535)) {
    throw new Error(`${option} must be a port number${zeroAllowed ? " (0-65535)" : " (1-65535)"}, not "${text}"`);
  }
  return value;
}

function nonEmpty(text, option) {
  if (text.trim() === "") throw new Error(`${option} must not be empty`);
  return text;
}

function readPassword(path) {
  let text;
  try {
    text = readFileSync(path, "utf8");
  } catch (error) {
    throw new Error(`Cannot read --icecast-password-file ${path}: ${error.message}`);
  }
  return nonEmpty(text.split(/\r?\n/)[0], "The password in --icecast-password-file");
}

/** {help: true}, or {config, port} for createStationService; throws a usage error text. */
export function parseOptions(argv) {
  const { values } = parseArgs({
    args: argv,
    strict: true,
    allowPositionals: false,
    options: {
      port: { type: "string" },
      "station-name": { type: "string" },
      "station-slug": { type: "string" },
      "icecast-host": { type: "string" },
      "icecast-port": { type: "string" },
      "icecast-mount": { type: "string" },
      "icecast-password": { type: "string" },
      "icecast-password-file": { type: "string" },
      "icecast-status-url": { type: "string" },
      "state-file": { type: "string" },
      help: { type: "boolean", short: "h" },
    },
  });
  if (values.help) return { help: true };

  if (values["icecast-password"] !== undefined && values["icecast-password-file"] !== undefined) {
    throw new Error("Give --icecast-password or --icecast-password-file, not both");
  }
  const mount = values["icecast-mount"] ?? kDefaults.icecastMount;
  if (!/^\/\S*$/.test(mount)) throw new Error(`--icecast-mount must start with "/", not "${mount}"`);
  const statusUrl = values["icecast-status-url"] ?? null;
  if (statusUrl !== null && !/^https?:\/\//.test(statusUrl)) {
    throw new Error(`--icecast-status-url must be an http or https address, not "${statusUrl}"`);
  }
  const password =
    values["icecast-password-file"] !== undefined
      ? readPassword(values["icecast-password-file"])
      : nonEmpty(values["icecast-password"] ?? kDefaults.icecastPassword, "--icecast-password");

  return {
    port: values.port === undefined ? kDefaults.port : portNumber(values.port, "--port", { zeroAllowed: true }),
    config: {
      station: {
        name: nonEmpty(values["station-name"] ?? kDefaults.stationName, "--station-name"),
        slug: nonEmpty(values["station-slug"] ?? kDefaults.stationSlug, "--station-slug"),
        icecast: {
          host: nonEmpty(values["icecast-host"] ?? kDefaults.icecastHost, "--icecast-host"),
          port:
            values["icecast-port"] === undefined
              ? kDefaults.icecastPort
              : portNumber(values["icecast-port"], "--icecast-port", { zeroAllowed: false }),
          mount,
          password,
        },
      },
      statusUrl,
      stateFile: values["state-file"] ?? null,
    },
  };
}
