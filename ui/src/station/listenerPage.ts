import { webDomain } from "../config";

// A host name's one label: letters, digits and hyphens, 63 at most. A slug holding anything else
// ("/", "@", "#", "?", ":", a dot) would make the address below name another host.
const DNS_LABEL = /^[A-Za-z0-9-]{1,63}$/;

/** The listener page's host: the station's slug as a sub-domain of the public web domain. */
export function listenerPageHost(slug: string): string {
  return `${slug}.${webDomain}`;
}

/** The listener page's address, or null when the slug is not one label and so names no such page. */
export function listenerPageUrl(slug: string): string | null {
  return DNS_LABEL.test(slug) ? `https://${listenerPageHost(slug)}` : null;
}
