import { describe, expect, it } from "vitest";
import type { StationConfig } from "../api/types";
import type { AudioDevice, AudioLevels, SessionConfig } from "../native/types";
import { appendEntry, type LogEntry } from "./activityLog";
import { formatDuration, formatGain, logTime } from "./format";
import { coverTransform, dbFraction, peakTransform, readRow, rowLabels, type MeterRow } from "./meterScale";
import { clockSubLine, recordInfo, recordingConfigFor, statusTag, streamConfigFor, streamInfo, type OutputView } from "./outputStatus";
import { pickDefaultDevice } from "./pickDefaultDevice";
import { overrideSession } from "./sessionOverride";

const device = (id: string, name: string): AudioDevice => ({ id, name, channels: 2 });

const SESSION: SessionConfig = {
  device_id: "",
  recording_folder: "/rec",
  station_name: "Old",
  channels: "stereo",
  channel_l: null,
  channel_r: null,
  sample_rate: 44100,
  buffer_ms: 20,
  recording_format: "wav",
  split_interval_mins: 30,
  split_enabled: false,
  filename_pattern: "{station}_{date}_{time}",
  show_listener_count: true,
  icecast: { host: "old.host", port: 9000, mount: "/old", password: "mine", name: "Icecast Name", bitrate: 128 },
};

describe("pickDefaultDevice", () => {
  const realtek = device("hw:0", "Realtek ALC897 Analog");
  const builtIn = device("hw:1", "Built-in Microphone");
  const usb = device("hw:2", "USB Audio CODEC");
  it.each([
    ["a stored id that is listed", [realtek, builtIn, usb], "hw:1", "hw:1"],
    ["a stored id no longer listed: the first external input", [realtek, builtIn, usb], "hw:9", "hw:2"],
    ["no stored id: the first external input", [realtek, builtIn, usb], "", "hw:2"],
    ["every name built in: the first device", [realtek, builtIn, device("hw:3", "MacBook Pro Microphone")], "", "hw:0"],
    ["patterns anywhere in the name, any case", [device("a", "my BUILTIN mic"), device("b", "Mac Mini in"), device("c", "Ext")], "", "c"],
    ["an empty list", [], "hw:1", ""],
  ])("%s", (_case, devices, stored, expected) => {
    expect(pickDefaultDevice(devices, stored)).toBe(expected);
  });
});

describe("profile override", () => {
  const station: StationConfig = {
    name: "Night Shift",
    slug: "night-shift",
    stream_url: "https://x",
    credentials: { host: "ice.example", port: 8000, mount: "/live", password: "from-profile" },
  };
  it("takes the name and the login from the profile and keeps the other Icecast keys", () => {
    expect(overrideSession(SESSION, station)).toEqual({
      ...SESSION,
      station_name: "Night Shift",
      icecast: { ...SESSION.icecast, host: "ice.example", port: 8000, mount: "/live", password: "from-profile" },
    });
  });
  it("keeps the session's password when the profile's is empty, and the whole login without credentials", () => {
    const empty = overrideSession(SESSION, { ...station, credentials: { ...station.credentials!, password: "" } });
    expect(empty.icecast).toMatchObject({ host: "ice.example", password: "mine" });
    const none = overrideSession(SESSION, { name: "N", slug: "n", stream_url: "" });
    expect(none).toEqual({ ...SESSION, station_name: "N" });
  });
});

describe("formats", () => {
  it.each([
    [0, "00:00:00"],
    [59, "00:00:59"],
    [3723, "01:02:03"],
    [360000, "100:00:00"],
  ])("duration %i → %s", (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it.each([
    [0, "+0.0 dB"],
    [-6.5, "-6.5 dB"],
    [24, "+24.0 dB"],
    [-3.5, "-3.5 dB"],
  ])("gain %d → %s", (db, text) => expect(formatGain(db)).toBe(text));

  it("writes log times on a 24-hour clock", () => {
    expect(logTime(new Date(2026, 11, 16, 21, 5, 7))).toBe("21:05:07");
    expect(logTime(new Date(2026, 11, 16, 0, 0, 9))).toBe("00:00:09");
  });
});

describe("meter scale", () => {
  it.each([
    [-60, 0],
    [-48, 0],
    [-12, 0.75],
    [-6, 0.875],
    [0, 1],
    [3, 1],
    [Number.NaN, 0],
  ])("%d dB sits at %d", (db, fraction) => expect(dbFraction(db)).toBe(fraction));

  const reading = (overrides: Partial<AudioLevels>): AudioLevels => ({
    peak: [0.5, 0.5],
    rms: [0.1, 0.1],
    peak_db: [-6, -6],
    rms_db: [-20, -20],
    ...overrides,
  });
  const row = (levels: AudioLevels | null, i: number): MeterRow => ({ ...readRow(levels, i, { rms: 0, peak: 0, clip: false }) });

  it("draws rms_db [-60, -6] as an empty left bar and a right bar at 87.5 %", () => {
    const levels = reading({ rms_db: [-60, -6] });
    expect(row(levels, 0).rms).toBe(0);
    expect(row(levels, 1).rms).toBe(0.875);
    expect(coverTransform(0.875)).toBe("translateX(87.5%)");
    expect(peakTransform(0.75)).toBe("translateX(calc(75cqw - 1px))");
  });

  it("clips at a peak of exactly 0.99 and not at 0.989", () => {
    const levels = reading({ peak: [0.99, 0.989] });
    expect(row(levels, 0).clip).toBe(true);
    expect(row(levels, 1).clip).toBe(false);
  });

  it("labels one channel M, otherwise L and R, and reads missing values as the floor", () => {
    expect(rowLabels(reading({ peak: [0.2] }))).toEqual(["M"]);
    expect(rowLabels(null)).toEqual(["L", "R"]);
    expect(row(null, 1)).toEqual({ rms: 0, peak: 0, clip: false });
  });
});

describe("output display", () => {
  const idle: OutputView = {
    capturing: true,
    streaming: false,
    recording: false,
    status: null,
    showListenerCount: true,
    listeners: 3,
    recordElapsed: 75,
  };
  const status = (s: Partial<OutputView["status"]>) => ({ connected: false, reconnecting: false, failed: false, attempt: 0, ...s });
  const onAir = { ...idle, streaming: true, status: status({ connected: true }) };

  it.each<[string, OutputView, string, string, string, string]>([
    ["on air", { ...onAir, recording: true }, "On Air", "bv-tag bv-tag--live", "On air · recording · [3 listening]", "128 kbps · [on air]"],
    ["on air, count hidden", { ...onAir, showListenerCount: false }, "On Air", "bv-tag bv-tag--live", "On air", "128 kbps · [on air]"],
    ["failed", { ...idle, streaming: true, recording: true, status: status({ failed: true }) }, "Stream failed", "bv-tag bv-tag--warn", "[stream failed — stop and start it again] · recording continues", "128 kbps · [failed]"],
    ["reconnecting, retry 3", { ...idle, streaming: true, status: status({ reconnecting: true, attempt: 3 }) }, "Reconnect", "bv-tag bv-tag--warn", "[reconnecting] · retry 3", "128 kbps · [reconnecting]"],
    ["reconnecting, attempt 0", { ...idle, streaming: true, status: status({ reconnecting: true }) }, "Reconnect", "bv-tag bv-tag--warn", "[reconnecting]", "128 kbps · [reconnecting]"],
    ["connecting", { ...idle, streaming: true }, "Connecting", "bv-tag", "connecting…", "128 kbps · connecting…"],
    ["recording only", { ...idle, recording: true }, "Off Air", "bv-tag", "Recording · [not on air]", "128 kbps · standby"],
    ["capturing", idle, "Off Air", "bv-tag", "Ready", "128 kbps · standby"],
    ["no input", { ...idle, capturing: false }, "Off Air", "bv-tag", "No input", "128 kbps · standby"],
  ])("%s", (_case, view, label, className, sub, info) => {
    const text = (parts: ReturnType<typeof clockSubLine>) =>
      parts.map((part) => (typeof part === "string" ? part : `[${part.bold}]`)).join("");
    expect(statusTag(view)).toEqual({ label, className });
    expect(text(clockSubLine(view))).toBe(sub);
    expect(text(streamInfo(view))).toBe(info);
  });

  it("colours the bold parts of the sub-line and of the stream info", () => {
    expect(clockSubLine({ ...onAir, recording: true }).at(-1)).toEqual({ bold: "3 listening", className: "bv-c-stream" });
    expect(clockSubLine({ ...idle, recording: true })[1]).toEqual({ bold: "not on air", className: "bv-c-record" });
    expect(streamInfo({ ...idle, streaming: true, status: status({ failed: true }) })[1]).toEqual({ bold: "failed", warn: true });
  });

  it("shows the record format, rate and elapsed time", () => {
    expect(recordInfo({ ...idle, recording: true }, SESSION)).toEqual(["WAV 44.1 kHz · ", { bold: "00:01:15" }]);
    expect(recordInfo(idle, { ...SESSION, sample_rate: 48000 })).toEqual(["WAV 48 kHz · standby"]);
    expect(recordInfo(idle, null)).toEqual(["WAV  · standby"]);
  });

  it("builds the start configurations from the session and the profile", () => {
    const mono = { ...SESSION, channels: "mono", split_enabled: true };
    const station = { name: "Night Shift", slug: "n", stream_url: "" };
    expect(streamConfigFor(mono, station)).toEqual({
      host: "old.host", port: 9000, mount: "/old", password: "mine", name: "Night Shift", bitrate: 128, sample_rate: 44100, channels: 1,
    });
    expect(streamConfigFor(SESSION, { ...station, name: "" }).name).toBe("Icecast Name");
    expect(recordingConfigFor(mono)).toEqual({
      folder: "/rec", station_name: "Old", sample_rate: 44100, channels: 1, split_interval_mins: 30, filename_pattern: "{station}_{date}_{time}",
    });
    expect(recordingConfigFor(SESSION).split_interval_mins).toBe(0);
  });
});

describe("log", () => {
  it("keeps the last 200 entries and the new one: 201 after 250 writes", () => {
    let entries: LogEntry[] = [];
    for (let i = 0; i < 250; i++) entries = appendEntry(entries, { id: i, time: "", message: `m${i}`, level: "info" });
    expect(entries).toHaveLength(201);
    expect(entries[0].message).toBe("m49");
    expect(entries.at(-1)?.message).toBe("m249");
  });
});
