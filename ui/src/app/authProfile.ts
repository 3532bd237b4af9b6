import { apiBase, productionApiHost } from "../config";

/**
 * The sign-in profile key of a service address: none (null) for the production host or an
 * address that does not parse, else the host name with "_" and the port when one is named.
 */
export function profileKeyFor(base: string, productionHost: string): string | null {
  let url: URL;
  try {
    url = new URL(base);
  } catch {
    return null;
  }
  if (url.host === productionHost) return null;
  return url.port === "" ? url.hostname : `${url.hostname}_${url.port}`;
}

/** Keeps the sign-in and cached profile of a test service apart from the production ones. */
export const authProfile: string | null = profileKeyFor(apiBase, productionApiHost);
