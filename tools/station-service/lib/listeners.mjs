// The live listener count of one mount, read from an Icecast server's status-json.xsl.

const kStatusTimeoutMs = 2000;

function sourcesOf(status) {
  const source = status?.icestats?.source;
  if (source === undefined || source === null) return [];
  return Array.isArray(source) ? source : [source];
}

function mountOf(source) {
  try {
    return new URL(source.listenurl).pathname;
  } catch {
    return null;
  }
}

// Icecast 2.4's status-json.xsl drops the brace that opens "icestats" when the server's first
// global value is one its template hides (seen before the first source has connected):
// {"icestats":"server_start":...}. Put it back; any other malformed text stays an error.
function parseStatus(text) {
  try {
    return JSON.parse(text);
  } catch (error) {
    const repaired = text.replace(/^\{"icestats":"/, '{"icestats":{"');
    if (repaired === text) throw error;
    return JSON.parse(repaired);
  }
}

/** The listeners on `mount` (0 while nothing is on air there); throws with a reason otherwise. */
export async function countListeners(statusUrl, mount) {
  let reply;
  try {
    reply = await fetch(statusUrl, { cache: "no-store", signal: AbortSignal.timeout(kStatusTimeoutMs) });
  } catch (error) {
    throw new Error(`Icecast status unreachable at ${statusUrl}: ${error.cause?.message ?? error.message}`);
  }
  if (!reply.ok) throw new Error(`Icecast status at ${statusUrl} answered ${reply.status}`);
  let status;
  try {
    status = parseStatus(await reply.text());
  } catch (error) {
    throw new Error(`Icecast status at ${statusUrl} is not JSON: ${error.message}`);
  }
  const source = sourcesOf(status).find((candidate) => mountOf(candidate) === mount);
  return Number.isInteger(source?.listeners) ? source.listeners : 0;
}
