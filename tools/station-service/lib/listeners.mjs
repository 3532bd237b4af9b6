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
    status = JSON.parse(await reply.text());
  } catch (error) {
    throw new Error(`Icecast status at ${statusUrl} is not JSON: ${error.message}`);
  }
  const source = sourcesOf(status).find((candidate) => mountOf(candidate) === mount);
  return Number.isInteger(source?.listeners) ? source.listeners : 0;
}
