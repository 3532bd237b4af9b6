// The station profile: the parts the service's options fix, the parts the studio edits, and the
// checks a change must pass.

export const kEditableKeys = ["description", "theme", "timezone", "location", "schedule"];
const kThemeColourKeys = ["bg", "accent", "text"];
const kThemeKeys = [...kThemeColourKeys, "logoUrl", "logoSize"];
const kShowKeys = ["name", "date", "startTime", "endTime"];
const kLogoSizeMin = 96;
const kLogoSizeMax = 240;

export const kDefaultTheme = Object.freeze({ bg: "#121212", accent: "#c8ff65", text: "#ececec" });

// What Intl calls a local zone it has no IANA name for: an empty or unknown TZ, or a POSIX
// offset such as TZ=GMT+2.
const kUnnamedLocalZone = /^(Etc\/Unknown|GMT[+-][0-9]{2}:[0-9]{2})$/;

function localTimeZone() {
  const name = Intl.DateTimeFormat().resolvedOptions().timeZone;
  // A zone the change check refuses would make the state file unusable at the next start.
  return typeof name === "string" && isTimeZone(name) ? name : "UTC";
}

/** True for a local zone name earlier versions stored though the change check refuses it. */
export function isUnnamedLocalZone(name) {
  return typeof name === "string" && kUnnamedLocalZone.test(name) && !isTimeZone(name);
}

/** The edited part of a profile that has never been edited. */
export function initialEdits() {
  return { theme: { ...kDefaultTheme }, timezone: localTimeZone(), schedule: { shows: [] } };
}

/** The whole profile as GET /station and sign-in answer it, in the order of the profile's table. */
export function buildProfile(station, edits) {
  const { host, port, mount, password } = station.icecast;
  const { description, theme, timezone, location, schedule } = structuredClone(edits);
  const profile = {
    name: station.name,
    slug: station.slug,
    stream_url: `http://${host.includes(":") ? `[${host}]` : host}:${port}${mount}`,
    credentials: { host, port, mount, password },
    description,
    theme,
    logoUploadEnabled: true,
    timezone,
    location,
    schedule,
  };
  // Absent optional keys stay absent rather than null.
  for (const key of ["description", "location"]) {
    if (profile[key] === undefined) delete profile[key];
  }
  return profile;
}

class ChangeError extends Error {}

function isObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function rejectUnknownKeys(value, allowed, where) {
  for (const key of Object.keys(value)) {
    if (!allowed.includes(key)) throw new ChangeError(`${where} has an unknown key "${key}"`);
  }
}

function requireText(value, where) {
  if (typeof value !== "string") throw new ChangeError(`${where} must be text`);
}

function isTimeZone(name) {
  try {
    new Intl.DateTimeFormat("en", { timeZone: name });
    return name !== "";
  } catch {
    return false;
  }
}

function checkTheme(theme) {
  if (!isObject(theme)) throw new ChangeError("theme must be an object");
  rejectUnknownKeys(theme, kThemeKeys, "theme");
  for (const key of kThemeColourKeys) requireText(theme[key], `theme.${key}`);
  if (theme.logoUrl !== undefined) requireText(theme.logoUrl, "theme.logoUrl");
  if (theme.logoSize !== undefined) {
    const size = theme.logoSize;
    if (!Number.isInteger(size) || size < kLogoSizeMin || size > kLogoSizeMax) {
      throw new ChangeError(`theme.logoSize must be a whole number from ${kLogoSizeMin} to ${kLogoSizeMax}`);
    }
  }
}

function checkSchedule(schedule) {
  if (!isObject(schedule)) throw new ChangeError("schedule must be an object");
  rejectUnknownKeys(schedule, ["shows"], "schedule");
  if (!Array.isArray(schedule.shows)) throw new ChangeError("schedule.shows must be a list");
  schedule.shows.forEach((show, index) => {
    const where = `schedule.shows[${index}]`;
    if (!isObject(show)) throw new ChangeError(`${where} must be an object`);
    rejectUnknownKeys(show, kShowKeys, where);
    for (const key of kShowKeys) requireText(show[key], `${where}.${key}`);
  });
}

/**
 * The change as given when every key is editable and of its type, or the text of the 400.
 * Formats of colours, dates and times are the studio's business: it saves them as typed while
 * the operator pauses, so the service checks only their types.
 */
export function checkChanges(body) {
  try {
    for (const key of Object.keys(body)) {
      if (!kEditableKeys.includes(key)) {
        throw new ChangeError(`"${key}" cannot be changed; editable keys are ${kEditableKeys.join(", ")}`);
      }
    }
    if (body.description !== undefined) requireText(body.description, "description");
    if (body.location !== undefined) requireText(body.location, "location");
    if (body.theme !== undefined) checkTheme(body.theme);
    if (body.schedule !== undefined) checkSchedule(body.schedule);
    if (body.timezone !== undefined && !(typeof body.timezone === "string" && isTimeZone(body.timezone))) {
      throw new ChangeError("timezone must be an IANA time zone name, such as Europe/Lisbon");
    }
    return { changes: body };
  } catch (error) {
    if (error instanceof ChangeError) return { error: error.message };
    throw error;
  }
}

/**
 * The edits after `changes`. The studio leaves an empty description or location out of its
 * body instead of sending it, so an absence means "cleared" when the key's companions come
 * without it: the description travels with every Station-tab save of the theme (a logo upload
 * or removal sends the theme alone, with a new logo, and keeps it), the location with every
 * Schedule-tab save of the schedule.
 */
export function applyChanges(edits, changes) {
  const next = { ...edits, ...structuredClone(changes) };
  const logoKept = changes.theme !== undefined && changes.theme.logoUrl === edits.theme?.logoUrl;
  if (logoKept && changes.description === undefined) delete next.description;
  if (changes.schedule !== undefined && changes.location === undefined) delete next.location;
  return next;
}
