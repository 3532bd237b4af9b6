import { describe, expect, it } from "vitest";
import {
  channelCount,
  channelPairs,
  fileNamePreview,
  parseSplitMinutes,
  stationPart,
} from "./setupRules";

describe("channel pairs", () => {
  it.each([
    [0, []],
    [1, []],
    [2, [[0, 1]]],
    [3, [[0, 1]]],
    [4, [[0, 1], [2, 3]]],
    [8, [[0, 1], [2, 3], [4, 5], [6, 7]]],
  ])("%i channels give %j", (count, pairs) => {
    expect(channelPairs(count)).toEqual(pairs);
  });

  it("takes the selected device's channel count, or 2 for a device not listed", () => {
    const devices = [
      { id: "hw:0", name: "A", channels: 8 },
      { id: "hw:1", name: "B", channels: 3 },
    ];
    expect(channelCount(devices, "hw:0")).toBe(8);
    expect(channelCount(devices, "hw:1")).toBe(3);
    expect(channelCount(devices, "hw:9")).toBe(2);
    expect(channelCount([], "")).toBe(2);
  });
});

describe("split minutes", () => {
  it.each([
    ["", 60],
    ["   ", 60],
    ["abc", 60],
    ["0", 60],
    ["00", 60],
    ["15", 15],
    [" 15 ", 15],
    ["1", 1],
    ["480", 480],
    ["481", 480],
    ["100000", 480],
    ["-5", 1],
    ["12.7", 12],
    ["1e3", 1],
  ])("%j stores %i", (text, minutes) => {
    expect(parseSplitMinutes(text)).toBe(minutes);
  });
});

describe("file-name preview", () => {
  const night = new Date(2025, 2, 1, 23, 59, 58);
  const morning = new Date(2025, 0, 5, 7, 3, 9);

  it.each([
    ["{station}_{date-time}", "night-owl", night, "night-owl_2025-03-01_23-59-58.wav"],
    ["{station}_{date}_{time}", "night-owl", night, "night-owl_2025-03-01_23-59-58.wav"],
    ["{date}_{time}_{station}", "night-owl", morning, "2025-01-05_07-03-09_night-owl.wav"],
    ["{station}_{station}", "a", night, "a_{station}.wav"],
    ["plain", "a", night, "plain.wav"],
    ["{station}", "cash-$&-$1", night, "cash-$&-$1.wav"],
  ])("%s with %s", (pattern, station, now, expected) => {
    expect(fileNamePreview(pattern, station, now)).toBe(expected);
  });

  it.each([
    [{ slug: "night-owl", name: "Night Owl Radio" }, "night-owl"],
    [{ slug: "", name: "Night  Owl Radio" }, "night-owl-radio"],
    [{ slug: "", name: "Night\tOwl \n Radio" }, "night-owl-radio"],
    [{ name: "KXYZ" }, "kxyz"],
    [{ slug: "", name: "" }, ""],
  ])("station part of %j is %j", (station, part) => {
    expect(stationPart(station)).toBe(part);
  });
});
