// Logo uploads: a ticket names the type and size, its upload address takes one PUT of exactly
// that, and the stored image is served back at the public address with its type.
import { randomBytes } from "node:crypto";

export const kLogoSizeLimit = 1024 * 1024;
export const kTicketLifetimeMs = 10 * 60 * 1000;
// Uploads that no profile points at are kept only this many, newest first.
const kLooseLogosKept = 8;

const kLogoTypes = new Map([
  ["image/png", { label: "PNG", extension: ".png", matches: (b) => b.subarray(0, 8).equals(Buffer.from("89504e470d0a1a0a", "hex")) }],
  ["image/jpeg", { label: "JPEG", extension: ".jpg", matches: (b) => b.subarray(0, 3).equals(Buffer.from("ffd8ff", "hex")) }],
  [
    "image/webp",
    { label: "WebP", extension: ".webp", matches: (b) => b.toString("latin1", 0, 4) === "RIFF" && b.toString("latin1", 8, 12) === "WEBP" },
  ],
]);

const kTypeList = [...kLogoTypes.keys()].join(", ");
/** A logo's name as the service gives it, for the route, the profile's address and the state file. */
export const kLogoNamePattern = "[A-Za-z0-9_-]+\\.(?:png|jpg|webp)";
const kLogoName = new RegExp(`^${kLogoNamePattern}$`);
const kLogoUrl = new RegExp(`/logos/(${kLogoNamePattern})$`);

/** The {contentType, size} of a ticket request, or the text of the 400. */
export function checkLogoRequest(body) {
  const { contentType, size } = body;
  if (typeof contentType !== "string" || !kLogoTypes.has(contentType)) {
    return { error: `contentType must be one of ${kTypeList}` };
  }
  if (!Number.isInteger(size) || size < 1) return { error: "size must be a whole number of bytes above 0" };
  if (size > kLogoSizeLimit) return { error: `That image is too large (max ${kLogoSizeLimit} bytes)` };
  return { contentType, size };
}

export class LogoStore {
  #tickets = new Map();
  #logos = new Map();
  #now;

  constructor(now) {
    this.#now = now;
  }

  /** A ticket id for one upload of `size` bytes of `contentType`. */
  issue(contentType, size) {
    this.#dropExpiredTickets();
    const id = randomBytes(18).toString("base64url");
    this.#tickets.set(id, { contentType, size, expiresAt: this.#now() + kTicketLifetimeMs });
    return { id, name: id + kLogoTypes.get(contentType).extension };
  }

  /** Takes the ticket out (an upload address serves one PUT), or null when unknown or expired. */
  takeTicket(id) {
    const ticket = this.#tickets.get(id);
    if (!ticket) return null;
    this.#tickets.delete(id);
    return this.#now() < ticket.expiresAt ? ticket : null;
  }

  /** Stores the bytes of a ticket's upload; null, or the text of the 400 when they do not fit it. */
  store(id, ticket, bytes, referenced) {
    if (bytes.length !== ticket.size) {
      return `The upload must be exactly ${ticket.size} bytes, as requested; ${bytes.length} arrived`;
    }
    const type = kLogoTypes.get(ticket.contentType);
    if (!type.matches(bytes)) return `The uploaded bytes are not a ${type.label} image`;
    this.#logos.set(id + type.extension, { contentType: ticket.contentType, bytes, storedAt: this.#now() });
    this.#dropLoose(referenced);
    return null;
  }

  get(name) {
    return this.#logos.get(name) ?? null;
  }

  /** The logo `name` as the state file keeps it, or null. */
  exportLogo(name) {
    const logo = this.#logos.get(name);
    return logo ? { contentType: logo.contentType, data: logo.bytes.toString("base64") } : null;
  }

  importLogo(name, { contentType, data }) {
    if (!kLogoTypes.has(contentType) || typeof data !== "string") return false;
    this.#logos.set(name, { contentType, bytes: Buffer.from(data, "base64"), storedAt: this.#now() });
    return true;
  }

  #dropExpiredTickets() {
    const now = this.#now();
    for (const [id, ticket] of this.#tickets) {
      if (now >= ticket.expiresAt) this.#tickets.delete(id);
    }
  }

  #dropLoose(referenced) {
    const loose = [...this.#logos].filter(([name]) => name !== referenced);
    loose.sort((a, b) => b[1].storedAt - a[1].storedAt);
    for (const [name] of loose.slice(kLooseLogosKept)) this.#logos.delete(name);
  }
}

/** The logo name at the end of a public logo address of this service, or null. */
export function logoNameOf(url) {
  if (typeof url !== "string") return null;
  const match = kLogoUrl.exec(url);
  return match ? match[1] : null;
}

/**
 * Null when `logo` is the logo `name` as exportLogo writes it, else what is wrong with it. The
 * bytes are held to what an upload must pass, so a hand-edited file cannot serve anything else.
 */
export function storedLogoError(name, logo) {
  const where = `logos[${JSON.stringify(name)}]`;
  if (!kLogoName.test(name)) return `${where}: a logo name is letters, digits, "_" or "-" and .png, .jpg or .webp`;
  if (logo === null || typeof logo !== "object" || Array.isArray(logo)) {
    return `${where} must be an object with "contentType" and "data"`;
  }
  for (const key of Object.keys(logo)) {
    if (key !== "contentType" && key !== "data") return `${where} has an unknown key ${JSON.stringify(key)}`;
  }
  const type = kLogoTypes.get(logo.contentType);
  if (typeof logo.contentType !== "string" || !type) return `${where}.contentType must be one of ${kTypeList}`;
  if (!name.endsWith(type.extension)) return `${where} is ${logo.contentType}, so its name must end in ${type.extension}`;
  // Decoding base64 skips what is not base64; only text that encodes back to itself is whole.
  const bytes = typeof logo.data === "string" ? Buffer.from(logo.data, "base64") : null;
  if (bytes === null || bytes.toString("base64") !== logo.data) return `${where}.data must be base64 text`;
  if (bytes.length < 1 || bytes.length > kLogoSizeLimit) return `${where}.data must hold 1 to ${kLogoSizeLimit} bytes`;
  if (!type.matches(bytes)) return `${where}.data is not a ${type.label} image`;
  return null;
}
