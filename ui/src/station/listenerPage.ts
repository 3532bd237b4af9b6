import { webDomain } from "../config";

/** The listener page's host: the station's slug as a sub-domain of the public web domain. */
export function listenerPageHost(slug: string): string {
  return `${slug}.${webDomain}`;
}

export function listenerPageUrl(slug: string): string {
  return `https://${listenerPageHost(slug)}`;
}
