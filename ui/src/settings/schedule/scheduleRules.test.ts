import { describe, expect, it } from "vitest";
import {
  buildDays,
  normalizeShowTime,
  showsToSave,
  sortShows,
  timeMinutes,
  TIME_ZONES,
  todayInZone,
  weekdayLabel,
  zoneOptions,
} from "./scheduleRules";

describe("normalizeShowTime", () => {
  it.each([
    ["9", "09:00"],
    ["09", "09:00"],
    ["930", "09:30"],
    ["0930", "09:30"],
    ["18.45", "18:45"],
    ["18:45", "18:45"],
    [" 7 ", "07:00"],
    ["0", "00:00"],
    ["2359", "23:59"],
    ["2400", "fallback"],
    ["12:75", "fallback"],
    ["24", "fallback"],
    ["", "fallback"],
    ["noon", "fallback"],
    ["12345", "fallback"],
  ])("%j → %j", (typed, expected) => {
    expect(normalizeShowTime(typed, "fallback")).toBe(expected);
  });
});

describe("time order", () => {
  it.each([
    ["08:30", 510],
    ["8", 480],
    ["", 0],
    ["xx:15", 15],
    ["7:", 420],
  ])("minutes of %j are %d", (time, minutes) => {
    expect(timeMinutes(time)).toBe(minutes);
  });

  it("sorts shows by start time and keeps equal times in their order", () => {
    const shows = [
      { id: "a", name: "A", startTime: "18:00", endTime: "19:00" },
      { id: "b", name: "B", startTime: "07:00", endTime: "08:00" },
      { id: "c", name: "C", startTime: "18:00", endTime: "20:00" },
      { id: "d", name: "D", startTime: "9", endTime: "10:00" },
    ];
    expect(sortShows(shows).map((show) => show.id)).toEqual(["b", "d", "a", "c"]);
  });
});

describe("building the days", () => {
  it("groups by date, sorts days by date and shows by start, and fills absent keys", () => {
    const days = buildDays([
      { name: "Late", date: "2025-05-02", startTime: "22:00", endTime: "23:00" },
      { name: "Early", date: "2025-05-01", startTime: "06:00", endTime: "07:00" },
      { name: "Noon", date: "2025-05-02" },
      { date: "2025-05-02", startTime: "22:00", endTime: "22:30" },
    ]);
    expect(days.map((day) => day.date)).toEqual(["2025-05-01", "2025-05-02"]);
    expect(days[1].shows.map(({ name, startTime, endTime }) => [name, startTime, endTime])).toEqual([
      ["Noon", "12:00", "13:00"],
      ["Late", "22:00", "23:00"],
      ["", "22:00", "22:30"],
    ]);
    const ids = days.flatMap((day) => [day.id, ...day.shows.map((show) => show.id)]);
    expect(new Set(ids).size).toBe(ids.length);
    ids.forEach((id) => expect(id).toMatch(/^r\d+$/));
  });

  it("puts shows without a date in a day of their own, first", () => {
    const days = buildDays([{ name: "A", date: "2025-01-01" }, { name: "B" }]);
    expect(days.map((day) => [day.date, day.shows.map((show) => show.name)])).toEqual([
      ["", ["B"]],
      ["2025-01-01", ["A"]],
    ]);
  });

  it.each([[undefined], [null], [{}], ["shows"]])("reads %j as no shows", (shows) => {
    expect(buildDays(shows)).toEqual([]);
  });

  it("sends named shows only, trimmed, with their day's date and times as typed", () => {
    const days = [
      { id: "d1", date: "2025-05-01", shows: [
        { id: "s1", name: "  Late Jazz ", startTime: "22:00", endTime: "23:00" },
        { id: "s2", name: "   ", startTime: "12:00", endTime: "13:00" },
      ] },
      { id: "d2", date: "2025-05-03", shows: [{ id: "s3", name: "", startTime: "1", endTime: "2" }] },
      { id: "d3", date: "2025-05-02", shows: [{ id: "s4", name: "Dawn", startTime: "6", endTime: "07:00" }] },
    ];
    expect(showsToSave(days)).toEqual([
      { name: "Late Jazz", date: "2025-05-01", startTime: "22:00", endTime: "23:00" },
      { name: "Dawn", date: "2025-05-02", startTime: "6", endTime: "07:00" },
    ]);
  });
});

describe("dates and zones", () => {
  it.each([
    ["2025-03-01", "SAT"],
    ["2025-05-05", "MON"],
    ["2024-02-29", "THU"],
    ["2025-02-29", ""],
    ["2025-13-01", ""],
    ["", ""],
    ["yesterday", ""],
  ])("weekday of %j is %j", (date, label) => {
    expect(weekdayLabel(date)).toBe(label);
  });

  it("dates today in the given zone, and locally for a zone the web view does not know", () => {
    const now = new Date("2025-05-01T23:30:00Z");
    expect(todayInZone("UTC", now)).toBe("2025-05-01");
    expect(todayInZone("Asia/Tokyo", now)).toBe("2025-05-02");
    expect(todayInZone("America/Los_Angeles", now)).toBe("2025-05-01");
    const local = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
    expect(todayInZone("Mars/Olympus_Mons", now)).toBe(local);
  });

  it("offers the 29 zones, with a zone outside them first", () => {
    expect(TIME_ZONES).toHaveLength(29);
    expect(zoneOptions("Europe/Paris").map((option) => option.value)).toEqual([...TIME_ZONES]);
    const dublin = zoneOptions("Europe/Dublin");
    expect(dublin).toHaveLength(30);
    expect(dublin[0]).toEqual({ value: "Europe/Dublin", label: "Europe/Dublin" });
    expect(dublin.slice(1).map((option) => option.value)).toEqual([...TIME_ZONES]);
  });
});
