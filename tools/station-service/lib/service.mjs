// The station service's endpoints: sign-in with an e-mailed code (printed here instead), the
// station profile, logo uploads and the public listener count.
import http from "node:http";

import {
  HttpError,
  answerPreflight,
  corsHeaders,
  readBody,
  readJsonObject,
  sendError,
  sendJson,
} from "./http.mjs";
import { countListeners } from "./listeners.mjs";
import { LogoStore, checkLogoRequest, logoNameOf } from "./logos.mjs";
import { OtpStore, isCodeText, normalizeEmail } from "./otp.mjs";
import { applyChanges, buildProfile, checkChanges, initialEdits } from "./profile.mjs";
import { Sessions } from "./sessions.mjs";
import { saveState } from "./state-file.mjs";

const kLoopbackHost = /^(localhost|127\.0\.0\.1|\[::1\]):[0-9]+$/;

/**
 * config: {station: {name, slug, icecast: {host, port, mount, password}}, statusUrl (or null),
 * stateFile (or null)}; state: what loadState found, or null.
 */
export function createStationService(config, { now = Date.now, log = defaultLog, state = null } = {}) {
  const otp = new OtpStore(now);
  const sessions = new Sessions(now);
  const logos = new LogoStore(now);
  let edits = state?.edits ?? initialEdits();
  for (const [name, logo] of Object.entries(state?.logos ?? {})) logos.importLogo(name, logo);

  const profile = () => buildProfile(config.station, edits);

  function persist(next) {
    if (!config.stateFile) return;
    const name = logoNameOf(next.theme?.logoUrl);
    const logo = name ? logos.exportLogo(name) : null;
    try {
      saveState(config.stateFile, next, logo ? { [name]: logo } : {});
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
    const refused = otp.check(email, body.code);
    if (refused) throw new HttpError(401, refused);
    const session = sessions.create();
    sendJson(res, 200, { ...session, station: profile() }, corsHeaders(req));
  }

  async function signOut(req, res) {
    const token = authenticate(req);
    await readJsonObject(req, { emptyAllowed: true });
    sessions.revoke(token);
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
    ["GET", /^\/logos\/([A-Za-z0-9_-]+\.(?:png|jpg|webp))$/, getLogo],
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
      await route(req, res);
    } catch (error) {
      if (res.headersSent) {
        res.destroy();
        return;
      }
      const isPublic = /^\/(public|logos)\//.test(req.url);
      if (error instanceof HttpError) {
        // A refused body is left unread; closing the connection keeps it from being read at all.
        const closing = error.status === 413 ? { Connection: "close" } : {};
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

/** Serves `service` on 127.0.0.1:`port` (0 picks a free port): {server, port, close()}. */
export function listenStationService(service, port) {
  const server = http.createServer((req, res) => {
    req.on("error", () => {});
    service.handle(req, res);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen({ port, host: "127.0.0.1" }, () => {
      server.off("error", reject);
      const close = () =>
        new Promise((done) => {
          server.close(() => done());
          server.closeAllConnections();
        });
      resolve({ server, port: server.address().port, close });
    });
  });
}
