// The station service's endpoints: sign-in with an e-mailed code (printed here instead), the
// station profile, logo uploads and the public listener count.
import http from "node:http";

import {
  HttpError,
  answerPreflight,
  corsHeaders,
  readBody,
  readJsonObject,
  refuseForeignHost,
  sendError,
  sendJson,
} from "./http.mjs";
import { countListeners } from "./listeners.mjs";
import { LogoStore, checkLogoRequest, kLogoNamePattern, logoNameOf } from "./logos.mjs";
import { OtpStore, isCodeText, kMaxPendingCodes, normalizeEmail } from "./otp.mjs";
import { applyChanges, buildProfile, checkChanges, initialEdits } from "./profile.mjs";
import { Sessions } from "./sessions.mjs";
import { saveState } from "./state-file.mjs";
import { WrongCodeBudget } from "./wrong-code-budget.mjs";

const kLoopbackHost = /^(localhost|127\.0\.0\.1|\[::1\]):[0-9]+$/;

/**
 * config: {station: {name, slug, icecast: {host, port, mount, password}}, statusUrl (or null),
 * stateFile (or null)}; state: what loadState found, or null; maxPendingCodes: a smaller cap, for tests.
 */
export function createStationService(
  config,
  { now = Date.now, log = defaultLog, state = null, maxPendingCodes = kMaxPendingCodes } = {},
) {
  const otp = new OtpStore(now, maxPendingCodes);
  const wrongCodes = new WrongCodeBudget(now);
  const sessions = new Sessions(now, state?.sessions ?? []);
  const logos = new LogoStore(now);
  let edits = state?.edits ?? initialEdits();
  for (const [name, logo] of Object.entries(state?.logos ?? {})) logos.importLogo(name, logo);

  const profile = () => buildProfile(config.station, edits);

  function persist(next = edits) {
    if (!config.stateFile) return;
    const name = logoNameOf(next.theme?.logoUrl);
    const logo = name ? logos.exportLogo(name) : null;
    try {
      saveState(config.stateFile, next, logo ? { [name]: logo } : {}, sessions.exportSessions());
    } catch (error) {
      throw new HttpError(500, `Failed to save the station state: ${error.message}`);
    }
  }

  function authenticate(req) {
    const result = sessions.authenticate(req.headers.authorization);
    if (result.error) throw new HttpError(401, result.error, { "WWW-Authenticate": "Bearer" });
    return result.token;
  }

  async function requestOtp(req, res) {
    const body = await readJsonObject(req);
    const { email, error } = normalizeEmail(body.email);
    if (error) throw new HttpError(400, error);
    const code = otp.issue(email);
    log(`sign-in code for ${email}: ${code}`);
    sendJson(res, 200, {}, corsHeaders(req));
  }

  async function verifyOtp(req, res) {
    const body = await readJsonObject(req);
    const { email, error } = normalizeEmail(body.email);
    if (error) throw new HttpError(400, error);
    if (!isCodeText(body.code)) throw new HttpError(400, "code must be six digits");
    const waitMs = wrongCodes.waitMs();
    if (waitMs > 0) {
      const minutes = Math.ceil(waitMs / 60_000);
      throw new HttpError(
        429,
        `Too many wrong codes were tried on this service. Sign-in is paused; try again in ${minutes} ${minutes === 1 ? "minute" : "minutes"}.`,
        { "Retry-After": String(Math.ceil(waitMs / 1000)) },
      );
    }
    const refused = otp.check(email, body.code);
    if (refused) {
      if (refused.wrongCode) wrongCodes.spend();
      throw new HttpError(401, refused.error);
    }
    const session = sessions.create();
    try {
      persist();
    } catch (error) {
      // A sign-in that would not survive a restart is not handed out.
      sessions.revoke(session.token);
      throw error;
    }
    sendJson(res, 200, { ...session, station: profile() }, corsHeaders(req));
  }

  async function signOut(req, res) {
    const token = authenticate(req);
    await readJsonObject(req, { emptyAllowed: true });
    sessions.revoke(token);
    persist();
    sendJson(res, 200, {}, corsHeaders(req));
  }

  async function getStation(req, res) {
    authenticate(req);
    sendJson(res, 200, profile(), corsHeaders(req));
  }

  async function patchStation(req, res) {
    authenticate(req);
    const checked = checkChanges(await readJsonObject(req));
    if (checked.error) throw new HttpError(400, checked.error);
    const next = applyChanges(edits, checked.changes);
    persist(next);
    edits = next;
    sendJson(res, 200, profile(), corsHeaders(req));
  }

  async function requestLogoUpload(req, res) {
    authenticate(req);
    const checked = checkLogoRequest(await readJsonObject(req));
    if (checked.error) throw new HttpError(400, checked.error);
    const { id, name } = logos.issue(checked.contentType, checked.size);
    const origin = ownOrigin(req);
    sendJson(
      res,
      200,
      {
        uploadUrl: `${origin}/uploads/${id}`,
        publicUrl: `${origin}/logos/${name}`,
        headers: { "Content-Type": checked.contentType },
      },
      corsHeaders(req),
    );
  }

  async function uploadLogo(req, res, [id]) {
    const ticket = logos.takeTicket(id);
    if (!ticket) throw new HttpError(404, "This upload address is unknown, used or expired; request a new one");
    const contentType = (req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
    if (contentType !== ticket.contentType) {
      throw new HttpError(400, `Content-Type must be ${ticket.contentType}, as requested`);
    }
    const bytes = await readBody(req, ticket.size);
    const refused = logos.store(id, ticket, bytes, logoNameOf(edits.theme?.logoUrl));
    if (refused) throw new HttpError(400, refused);
    sendJson(res, 200, {}, corsHeaders(req));
  }

  async function getLogo(req, res, [name]) {
    const logo = logos.get(name);
    if (!logo) throw new HttpError(404, "No such logo");
    res.writeHead(200, {
      "Content-Type": logo.contentType,
      "Content-Length": logo.bytes.length,
      "Cache-Control": "public, max-age=31536000, immutable",
      "X-Content-Type-Options": "nosniff",
      ...corsHeaders(req, { isPublic: true }),
    });
    res.end(logo.bytes);
  }

  async function getLiveListeners(req, res, [segment]) {
    let slug;
    try {
      slug = decodeURIComponent(segment);
    } catch {
      throw new HttpError(400, "Malformed station slug in the address");
    }
    if (slug !== config.station.slug) throw new HttpError(404, `No station has the slug "${slug}"`);
    let listeners = 0;
    if (config.statusUrl) {
      try {
        listeners = await countListeners(config.statusUrl, config.station.icecast.mount);
      } catch (error) {
        throw new HttpError(502, error.message);
      }
    }
    sendJson(res, 200, { listeners }, corsHeaders(req, { isPublic: true }));
  }

  const routes = [
    ["POST", /^\/auth\/request-otp$/, requestOtp],
    ["POST", /^\/auth\/verify-otp$/, verifyOtp],
    ["POST", /^\/auth\/sign-out$/, signOut],
    ["GET", /^\/station$/, getStation],
    ["PATCH", /^\/station$/, patchStation],
    ["POST", /^\/station\/logo$/, requestLogoUpload],
    ["PUT", /^\/uploads\/([A-Za-z0-9_-]+)$/, uploadLogo],
    ["GET", new RegExp(`^/logos/(${kLogoNamePattern})$`), getLogo],
    ["GET", /^\/public\/live\/([^/]+)$/, getLiveListeners],
  ];

  async function route(req, res) {
    const path = req.url.split("?")[0];
    if (req.method === "OPTIONS") {
      answerPreflight(req, res);
      return;
    }
    const matching = routes.filter(([, pattern]) => pattern.test(path));
    if (matching.length === 0) throw new HttpError(404, `No such endpoint: ${path}`);
    const found = matching.find(([method]) => method === req.method);
    if (!found) {
      const allow = [...matching.map(([method]) => method), "OPTIONS"].join(", ");
      throw new HttpError(405, `${req.method} is not allowed on ${path}`, { Allow: allow });
    }
    const [, pattern, handler] = found;
    await handler(req, res, pattern.exec(path).slice(1));
  }

  async function handle(req, res) {
    try {
      const foreign = refuseForeignHost(req, req.socket.localPort);
      if (foreign) throw new HttpError(421, foreign);
      await route(req, res);
    } catch (error) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      const isPublic = /^\/(public|logos)\//.test(req.url);
      if (error instanceof HttpError) {
        // A refused body is left unread; closing the connection keeps it from being read at all.
        const closing = [413, 415, 421].includes(error.status) ? { Connection: "close" } : {};
        sendError(res, error.status, error.message, { ...corsHeaders(req, { isPublic }), ...error.headers, ...closing });
        return;
      }
      log(`station service: internal error on ${req.method} ${req.url}: ${error.stack ?? error}`);
      sendError(res, 500, `Internal error: ${error.message}`, corsHeaders(req, { isPublic }));
    }
  }

  return { handle, profile };
}

/** Where the client reached us, for addresses handed back to it; loopback names only. */
function ownOrigin(req) {
  const host = req.headers.host;
  return typeof host === "string" && kLoopbackHost.test(host)
    ? `http://${host}`
    : `http://127.0.0.1:${req.socket.localPort}`;
}

function defaultLog(line) {
  process.stderr.write(`${line}\n`);
}

// A client gets this long to send its headers, and its whole request; loopback clients need far
// less, and a client trickling bytes otherwise holds its connection for minutes.
export const kHeadersTimeoutMs = 5_000;
export const kRequestTimeoutMs = 10_000;
// Open connections on all addresses together; the studio's page uses a handful.
export const kMaxOpenConnections = 64;
const kPortAttempts = 5;

function createServer(service, connections) {
  const server = http.createServer(
    {
      headersTimeout: kHeadersTimeoutMs,
      requestTimeout: kRequestTimeoutMs,
      // How often the two time-outs above are checked; Node's default (30 s) would outlast them.
      connectionsCheckingInterval: 1_000,
    },
    (req, res) => {
      req.on("error", () => {});
      service.handle(req, res);
    },
  );
  server.on("connection", (socket) => {
    if (connections.size >= kMaxOpenConnections) {
      socket.destroy();
      return;
    }
    connections.add(socket);
    socket.on("close", () => connections.delete(socket));
  });
  return server;
}

function listenOn(server, host, port) {
  return new Promise((resolve, reject) => {
    const failed = (error) => {
      error.address = host;
      reject(error);
    };
    server.once("error", failed);
    server.listen({ port, host }, () => {
      server.off("error", failed);
      resolve();
    });
  });
}

function closeServer(server) {
  return new Promise((done) => {
    server.close(() => done());
    server.closeAllConnections();
  });
}

// The kernel has no IPv6 loopback: without IPv6, or with it switched off on lo.
const kNoIpv6 = new Set(["EADDRNOTAVAIL", "EAFNOSUPPORT"]);

/**
 * Serves `service` on 127.0.0.1:`port` and [::1]:`port` (0 picks a port free on both):
 * {port, ipv6, close()}. Both, because a client may try either for "localhost", and another
 * local account holding the one left out would be handed the sign-in. Rejects with the error of
 * the address that could not be had (its `address` names it); without IPv6 it serves 127.0.0.1 alone.
 */
export async function listenStationService(service, port) {
  const connections = new Set();
  for (let attempt = 1; ; attempt += 1) {
    const v4 = createServer(service, connections);
    await listenOn(v4, "127.0.0.1", port);
    const chosen = v4.address().port;
    let v6 = createServer(service, connections);
    try {
      await listenOn(v6, "::1", chosen);
    } catch (error) {
      if (kNoIpv6.has(error.code)) {
        v6 = null;
      } else {
        await closeServer(v4);
        // A port picked on 127.0.0.1 can be taken on ::1; pick another.
        if (port === 0 && error.code === "EADDRINUSE" && attempt < kPortAttempts) continue;
        throw error;
      }
    }
    const servers = v6 ? [v4, v6] : [v4];
    return {
      port: chosen,
      ipv6: v6 !== null,
      close: () => Promise.all(servers.map(closeServer)).then(() => {}),
    };
  }
}
