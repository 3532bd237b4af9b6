import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { kTokenLifetimeMs } from "../lib/sessions.mjs";
import { loadState } from "../lib/state-file.mjs";
import { startService } from "../test-support/service.mjs";

const kTheme = { bg: "#101010", accent: "#ff6600", text: "#fafafa" };
const kProfileKeys = [
  "credentials",
  "description",
  "location",
  "logoUploadEnabled",
  "name",
  "schedule",
  "slug",
  "stream_url",
  "theme",
  "timezone",
];

describe("GET and PATCH /station", () => {
  let service;
  let token;
  before(async () => {
    service = await startService();
    token = await service.signIn();
  });
  after(() => service.close());

  async function profile() {
    const reply = await service.request("GET", "/station", { token });
    assert.equal(reply.status, 200);
    return reply.json;
  }

  test("the profile carries every key of the station profile once edited", async () => {
    const fresh = await profile();
    assert.equal(fresh.logoUploadEnabled, true);
    assert.deepEqual(fresh.theme, { bg: "#121212", accent: "#c8ff65", text: "#ececec" });
    assert.deepEqual(fresh.schedule, { shows: [] });
    assert.equal(typeof fresh.timezone, "string");

    const shows = [{ name: "Morning", date: "2026-03-02", startTime: "08:00", endTime: "10:00" }];
    const reply = await service.request("PATCH", "/station", {
      token,
      body: { description: "Grassroots radio", theme: kTheme, timezone: "Europe/Lisbon", location: "Porto", schedule: { shows } },
    });
    assert.equal(reply.status, 200, reply.text);
    const edited = await profile();
    assert.deepEqual(Object.keys(edited).sort(), kProfileKeys);
    assert.equal(edited.description, "Grassroots radio");
    assert.deepEqual(edited.theme, kTheme);
    assert.equal(edited.timezone, "Europe/Lisbon");
    assert.equal(edited.location, "Porto");
    assert.deepEqual(edited.schedule, { shows });
    assert.equal(edited.name, "Test FM", "what the options fix stays");
  });

  test("each editable key can be changed alone", async () => {
    const cases = [
      { timezone: "Asia/Tokyo" },
      { theme: { ...kTheme, logoSize: 96 } },
      { theme: { ...kTheme, logoUrl: "http://127.0.0.1/logos/x.png", logoSize: 240 } },
      { description: "" },
      { location: "Lisbon" },
      { schedule: { shows: [] } },
    ];
    for (const change of cases) {
      const reply = await service.request("PATCH", "/station", { token, body: change });
      assert.equal(reply.status, 200, `${JSON.stringify(change)}: ${reply.text}`);
      const [key, value] = Object.entries(change)[0];
      assert.deepEqual((await profile())[key], value, JSON.stringify(change));
    }
  });

  test("a change outside the five editable keys or of the wrong type is refused whole, with a reason", async () => {
    const show = { name: "A", date: "2026-01-01", startTime: "12:00", endTime: "13:00" };
    const cases = [
      [{ name: "Renamed" }, '"name" cannot be changed; editable keys are description, theme, timezone, location, schedule'],
      [{ description: "ok", slug: "other" }, '"slug" cannot be changed; editable keys are description, theme, timezone, location, schedule'],
      [{ credentials: {} }, '"credentials" cannot be changed; editable keys are description, theme, timezone, location, schedule'],
      [{ logoUploadEnabled: false }, '"logoUploadEnabled" cannot be changed; editable keys are description, theme, timezone, location, schedule'],
      [{ description: 7 }, "description must be text"],
      [{ description: null }, "description must be text"],
      [{ location: ["Porto"] }, "location must be text"],
      [{ theme: "dark" }, "theme must be an object"],
      [{ theme: { bg: "#000000", accent: "#000000" } }, "theme.text must be text"],
      [{ theme: { ...kTheme, font: "serif" } }, 'theme has an unknown key "font"'],
      [{ theme: { ...kTheme, logoUrl: 5 } }, "theme.logoUrl must be text"],
      [{ theme: { ...kTheme, logoSize: 95 } }, "theme.logoSize must be a whole number from 96 to 240"],
      [{ theme: { ...kTheme, logoSize: 241 } }, "theme.logoSize must be a whole number from 96 to 240"],
      [{ theme: { ...kTheme, logoSize: 120.5 } }, "theme.logoSize must be a whole number from 96 to 240"],
      [{ theme: { ...kTheme, logoSize: "120" } }, "theme.logoSize must be a whole number from 96 to 240"],
      [{ timezone: "Mars/Olympus_Mons" }, "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      [{ timezone: "" }, "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      [{ timezone: 0 }, "timezone must be an IANA time zone name, such as Europe/Lisbon"],
      [{ schedule: [] }, "schedule must be an object"],
      [{ schedule: { shows: {} } }, "schedule.shows must be a list"],
      [{ schedule: { shows: [show, "B"] } }, "schedule.shows[1] must be an object"],
      [{ schedule: { shows: [{ ...show, endTime: undefined }] } }, "schedule.shows[0].endTime must be text"],
      [{ schedule: { shows: [{ ...show, host: "Ana" }] } }, 'schedule.shows[0] has an unknown key "host"'],
      [{ schedule: { shows: [], days: [] } }, 'schedule has an unknown key "days"'],
    ];
    const before = await profile();
    for (const [body, error] of cases) {
      const reply = await service.request("PATCH", "/station", { token, body });
      assert.equal(reply.status, 400, JSON.stringify(body));
      assert.equal(reply.json.error, error, JSON.stringify(body));
    }
    assert.deepEqual(await profile(), before);
  });

  test("colours, dates and times are stored as typed: the studio saves unfinished edits", async () => {
    const show = { name: "Late", date: "", startTime: "7", endTime: "25" };
    const reply = await service.request("PATCH", "/station", {
      token,
      body: { theme: { bg: "#abc", accent: "", text: "#ECECEC" }, schedule: { shows: [show] }, timezone: "UTC" },
    });
    assert.equal(reply.status, 200, reply.text);
    const stored = await profile();
    assert.deepEqual(stored.theme, { bg: "#abc", accent: "", text: "#ECECEC" });
    assert.deepEqual(stored.schedule.shows, [show]);
  });

  test("a description or location the studio leaves out of its save is cleared; a logo change keeps the description", async () => {
    const logo = "http://127.0.0.1/logos/one.png";
    const save = (body) => service.request("PATCH", "/station", { token, body });
    await save({ description: "Kept", theme: kTheme, timezone: "UTC", location: "Porto", schedule: { shows: [] } });

    // The logo upload sends the theme alone, with the new logo.
    await save({ theme: { ...kTheme, logoUrl: logo } });
    assert.equal((await profile()).description, "Kept");
    // Its removal too.
    await save({ theme: kTheme });
    assert.equal((await profile()).description, "Kept");
    // The Station tab's own save with an emptied description.
    await save({ theme: kTheme });
    assert.equal((await profile()).description, undefined);

    // The Schedule tab always sends the time zone and schedule, and the location when not empty.
    await save({ timezone: "UTC" });
    assert.equal((await profile()).location, "Porto", "a change without the schedule keeps it");
    await save({ timezone: "UTC", schedule: { shows: [] } });
    assert.equal((await profile()).location, undefined);
  });
});

const kValidState = { version: 1, edits: { theme: kTheme, timezone: "UTC", schedule: { shows: [] } } };

async function requestCode(service, email) {
  await service.request("POST", "/auth/request-otp", { body: { email } });
  return service.codeFor(email);
}

describe("the state file", () => {
  let folder;
  before(() => {
    folder = mkdtempSync(join(tmpdir(), "station-service-state-"));
  });
  after(() => rmSync(folder, { recursive: true, force: true }));

  test("keeps the edited profile and the sign-ins across restarts, privately, and no token's text", async () => {
    const stateFile = join(folder, "state.json");
    const restart = async (service) => {
      await service.close();
      assert.equal(statSync(stateFile).mode & 0o777, 0o600);
      return startService({ stateFile, state: loadState(stateFile) });
    };
    const first = await startService({ stateFile });
    const staying = await first.signIn("staying@station.test");
    const leaving = await first.signIn("leaving@station.test");
    const change = { description: "Survives", theme: kTheme, timezone: "Europe/Paris" };
    assert.equal((await first.request("PATCH", "/station", { token: staying, body: change })).status, 200);

    const second = await restart(first);
    let third;
    try {
      const text = readFileSync(stateFile, "utf8");
      for (const token of [staying, leaving]) assert.ok(!text.includes(token), "the file holds no token");
      assert.ok(!text.includes("source-secret"), "the file holds no password");
      for (const token of [staying, leaving]) {
        assert.equal((await second.request("GET", "/station", { token })).status, 200, "a sign-in survives a restart");
      }
      const profile = (await second.request("GET", "/station", { token: staying })).json;
      assert.equal(profile.description, "Survives");
      assert.deepEqual(profile.theme, kTheme);
      assert.equal(profile.timezone, "Europe/Paris");
      assert.equal(profile.credentials.password, "source-secret", "the options still decide the login");

      assert.equal((await second.request("POST", "/auth/sign-out", { token: leaving, body: {} })).status, 200);
      third = await restart(second);
      const refused = await third.request("GET", "/station", { token: leaving });
      assert.equal(refused.status, 401, "a signed-out token stays out after a restart");
      assert.equal((await third.request("GET", "/station", { token: staying })).status, 200);
    } finally {
      await (third ?? second).close();
    }
  });

  test("a sign-in expires across a restart as it would have without one", async () => {
    const stateFile = join(folder, "expiry.json");
    const first = await startService({ stateFile });
    const token = await first.signIn();
    await first.close();
    const second = await startService({ stateFile, state: loadState(stateFile) });
    try {
      second.advance(kTokenLifetimeMs - 1);
      assert.equal((await second.request("GET", "/station", { token })).status, 200);
      second.advance(1);
      assert.equal((await second.request("GET", "/station", { token })).status, 401);
    } finally {
      await second.close();
    }
  });

  test("a missing file is a fresh start; an unusable one is refused with a clear text and left alone", () => {
    assert.equal(loadState(join(folder, "absent.json")), null);
    const cases = [
      ["{ not json", /not usable \(.*JSON/],
      ["[]", /expected an object with "version": 1 and "edits"/],
      [JSON.stringify({ version: 1, edits: { name: "x" } }), /"name" cannot be changed/],
      [JSON.stringify({ version: 1, edits: { description: "x" } }), /edits lack "theme"/],
      [JSON.stringify({ version: 1, edits: { theme: { bg: 1 } } }), /theme\.bg must be text/],
      [JSON.stringify({ ...kValidState, sessions: {} }), /"sessions" must be a list of \{"hash", "expires_at"\}/],
      [JSON.stringify({ ...kValidState, sessions: [{ token: "abc", expires_at: 1 }] }), /"sessions" must be a list/],
    ];
    for (const [text, message] of cases) {
      const path = join(folder, "broken.json");
      writeFileSync(path, text);
      assert.throws(() => loadState(path), message, text);
      assert.equal(readFileSync(path, "utf8"), text);
    }
  });

  test("a change that cannot be written is refused and not applied", async () => {
    const gone = join(folder, "removed-folder");
    mkdirSync(gone);
    const service = await startService({ stateFile: join(gone, "state.json") });
    try {
      const token = await service.signIn();
      rmSync(gone, { recursive: true });
      const reply = await service.request("PATCH", "/station", { token, body: { description: "Lost?" } });
      assert.equal(reply.status, 500);
      assert.match(reply.json.error, /^Failed to save the station state: .*ENOENT/);
      assert.equal((await service.request("GET", "/station", { token })).json.description, undefined);
      const refused = await service.request("POST", "/auth/verify-otp", {
        body: { email: "late@station.test", code: await requestCode(service, "late@station.test") },
      });
      assert.equal(refused.status, 500, "a sign-in that would not survive a restart is not handed out");
      assert.match(refused.json.error, /^Failed to save the station state: .*ENOENT/);
    } finally {
      await service.close();
    }
  });
});
