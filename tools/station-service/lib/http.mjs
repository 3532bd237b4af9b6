// JSON answers with an `error` text, capped body reading and CORS for the studio's page.

/** The origin the studio's page runs at; the only origin allowed to call the private endpoints. */
export const kPageOrigin = "brivex://localhost";

/** Every JSON request body is capped here; logos are capped at their declared size instead. */
export const kJsonBodyLimit = 1024 * 1024;

const kPreflightMaxAgeSeconds = 600;
const kAllowedMethods = "GET, POST, PATCH, PUT, OPTIONS";
const kAllowedHeaders = "Authorization, Content-Type";

/** A failure with the status and the text the client shows. */
export class HttpError extends Error {
  constructor(status, message, headers = {}) {
    super(message);
    this.status = status;
    this.headers = headers;
  }
}

/** CORS headers for an answer: the page's origin is echoed, public answers are open to all. */
export function corsHeaders(req, { isPublic = false } = {}) {
  if (isPublic) return { "Access-Control-Allow-Origin": "*" };
  if (req.headers.origin === kPageOrigin) {
    return { "Access-Control-Allow-Origin": kPageOrigin, Vary: "Origin" };
  }
  return { Vary: "Origin" };
}

export function sendJson(res, status, value, headers = {}) {
  const body = JSON.stringify(value);
  res.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(body),
    "Cache-Control": "no-store",
    ...headers,
  });
  res.end(body);
}

export function sendError(res, status, message, headers = {}) {
  sendJson(res, status, { error: message }, headers);
}

/** The answer to a preflight: the page may send Authorization and Content-Type with any method we serve. */
export function answerPreflight(req, res) {
  const origin = req.headers.origin;
  if (origin !== kPageOrigin) {
    sendError(res, 403, `Origin ${origin ?? "(none)"} is not allowed; only ${kPageOrigin} is`, { Vary: "Origin" });
    return;
  }
  res.writeHead(204, {
    "Access-Control-Allow-Origin": kPageOrigin,
    "Access-Control-Allow-Methods": kAllowedMethods,
    "Access-Control-Allow-Headers": kAllowedHeaders,
    "Access-Control-Max-Age": String(kPreflightMaxAgeSeconds),
    Vary: "Origin",
  });
  res.end();
}

/**
 * Null when the Host header names this service on loopback (`localhost`, `127.0.0.1` or `[::1]`
 * with `port`), else the text of the refusal. Any other name means the request was aimed at
 * another site, which is how a page rebinds a name of its own to loopback to read the answers.
 */
export function refuseForeignHost(req, port) {
  const host = (req.headers.host ?? "").toLowerCase();
  const names = ["localhost", "127.0.0.1", "[::1]"];
  // A client leaves out the port that its scheme implies.
  const own = [...names.map((name) => `${name}:${port}`), ...(port === 80 ? names : [])];
  if (own.includes(host)) return null;
  return `Host ${req.headers.host === undefined ? "(none)" : JSON.stringify(req.headers.host)} is not this service; use http://localhost:${port}`;
}

function tooLarge(limit) {
  return new HttpError(413, `Request body too large (limit ${limit} bytes)`);
}

/**
 * The whole body, or an HttpError 413 as soon as it passes `limit`: a declared length is refused
 * before anything is read, so an oversized upload never sits in memory.
 */
export function readBody(req, limit) {
  const declared = req.headers["content-length"];
  if (declared !== undefined && Number(declared) > limit) return Promise.reject(tooLarge(limit));
  return new Promise((resolve, reject) => {
    const chunks = [];
    let total = 0;
    let failed = false;
    req.on("data", (chunk) => {
      if (failed) return;
      total += chunk.length;
      if (total > limit) {
        failed = true;
        reject(tooLarge(limit));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => {
      if (!failed) resolve(Buffer.concat(chunks, total));
    });
    req.on("error", (error) => {
      if (!failed) {
        failed = true;
        reject(error);
      }
    });
  });
}

/** The media type of the request's Content-Type, lower-cased, without parameters; "" when absent. */
export function mediaTypeOf(req) {
  return (req.headers["content-type"] ?? "").split(";")[0].trim().toLowerCase();
}

function hasBody(req) {
  return req.headers["transfer-encoding"] !== undefined || Number(req.headers["content-length"] ?? 0) > 0;
}

/**
 * A JSON object body; an empty body counts as {} only where `emptyAllowed`. A body must say it
 * is JSON: a web page can send text/plain or a form across sites without asking first, but not
 * application/json.
 */
export async function readJsonObject(req, { emptyAllowed = false } = {}) {
  if (hasBody(req) && mediaTypeOf(req) !== "application/json") {
    throw new HttpError(415, "Content-Type must be application/json");
  }
  const bytes = await readBody(req, kJsonBodyLimit);
  const text = bytes.toString("utf8");
  if (text.trim() === "") {
    if (emptyAllowed) return {};
    throw new HttpError(400, "Request body must be a JSON object");
  }
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new HttpError(400, `Malformed JSON: ${error.message}`);
  }
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw new HttpError(400, "Request body must be a JSON object");
  }
  return value;
}
