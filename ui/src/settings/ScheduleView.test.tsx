import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { patchStation } from "../api/client";
import type { ScheduledShow, StationConfig } from "../api/types";
import { ScheduleView } from "./ScheduleView";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(async () => null), listen: vi.fn() }));
vi.mock("../api/client", () => ({ patchStation: vi.fn() }));
const patchMock = vi.mocked(patchStation);

const STATION: StationConfig = {
  name: "Night Owl Radio",
  slug: "night-owl",
  stream_url: "https://stream.invalid/night-owl",
  timezone: "Europe/Lisbon",
  location: "Porto",
};

const show = (name: string, date: string, startTime: string, endTime: string): ScheduledShow => ({ name, date, startTime, endTime });

function mountSchedule(station: StationConfig = STATION) {
  const updates: StationConfig[] = [];
  function Parent() {
    const [profile, setProfile] = useState(station);
    return (
      <ScheduleView
        token="tok"
        stationConfig={profile}
        view="schedule"
        onChangeView={vi.fn()}
        onStationUpdate={(next) => {
          updates.push(next);
          setProfile(next);
        }}
      />
    );
  }
  render(<Parent />);
  return { updates };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const days = () =>
  [...document.querySelectorAll(".bv-sched-day")].map((day) => [
    day.querySelector(".bv-sched-day__dow")?.textContent,
    (day.querySelector(".bv-sched-day__date") as HTMLInputElement).value,
  ]);
const showRows = () =>
  [...document.querySelectorAll(".bv-sched-show")].map((row) =>
    [...row.querySelectorAll("input")].map((input) => (input as HTMLInputElement).value),
  );
const lastBody = () => patchMock.mock.calls.at(-1)?.[1];

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-05-01T23:30:00Z"));
  patchMock.mockReset().mockResolvedValue(undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("ScheduleView", () => {
  it("opens the profile's shows as days sorted by date, shows sorted by start", () => {
    mountSchedule({
      ...STATION,
      schedule: {
        shows: [show("Late", "2025-05-02", "22:00", "23:00"), show("Dawn", "2025-05-01", "06:00", "07:00"), show("Noon", "2025-05-02", "12:00", "13:00")],
      },
    });
    expect(days()).toEqual([["THU", "2025-05-01"], ["FRI", "2025-05-02"]]);
    expect(showRows()).toEqual([["Dawn", "06:00", "07:00"], ["Noon", "12:00", "13:00"], ["Late", "22:00", "23:00"]]);
    expect(screen.queryByText("Nothing scheduled yet — add a day to get started.")).toBeNull();
    expect(document.querySelector(".bv-section__note b")?.textContent).toMatch(/^night-owl\./);
  });

  it("starts empty without a schedule; + Add Day adds today in the tab's zone with one 12:00 to 13:00 show", async () => {
    const { updates } = mountSchedule({ ...STATION, timezone: "Asia/Tokyo" });
    expect(screen.getByText("Nothing scheduled yet — add a day to get started.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "+ Add Day" }));
    expect(days()).toEqual([["FRI", "2025-05-02"]]);
    expect(showRows()).toEqual([["", "12:00", "13:00"]]);
    // An unnamed show is never sent.
    await advance(800);
    expect(lastBody()).toEqual({ timezone: "Asia/Tokyo", location: "Porto", schedule: { shows: [] } });
    fireEvent.change(screen.getByLabelText("Show name"), { target: { value: "  Late Jazz  " } });
    await advance(800);
    expect(lastBody()).toEqual({
      timezone: "Asia/Tokyo",
      location: "Porto",
      schedule: { shows: [show("Late Jazz", "2025-05-02", "12:00", "13:00")] },
    });
    expect(updates.at(-1)).toEqual({ ...STATION, timezone: "Asia/Tokyo", schedule: { shows: [show("Late Jazz", "2025-05-02", "12:00", "13:00")] } });
  });

  it("normalises a time when its field is left and re-sorts the day; sends times as typed before that", async () => {
    mountSchedule({ ...STATION, schedule: { shows: [show("Breakfast", "2025-05-01", "08:00", "09:00"), show("Early", "2025-05-01", "10:00", "11:00")] } });
    const start = screen.getAllByLabelText("Start time")[1];
    fireEvent.focus(start);
    fireEvent.change(start, { target: { value: "7" } });
    await advance(800);
    expect(lastBody()?.schedule?.shows[1]).toEqual(show("Early", "2025-05-01", "7", "11:00"));
    fireEvent.blur(start);
    expect(showRows()).toEqual([["Early", "07:00", "11:00"], ["Breakfast", "08:00", "09:00"]]);
    const end = screen.getAllByLabelText("End time")[0];
    fireEvent.change(end, { target: { value: "25" } });
    fireEvent.blur(end);
    expect(showRows()[0]).toEqual(["Early", "07:00", "13:00"]);
    await advance(800);
    expect(lastBody()?.schedule?.shows).toEqual([show("Early", "2025-05-01", "07:00", "13:00"), show("Breakfast", "2025-05-01", "08:00", "09:00")]);
  });

  it("sorts the days when a date field is left, and removes days and shows", async () => {
    mountSchedule({ ...STATION, schedule: { shows: [show("A", "2025-05-01", "10:00", "11:00"), show("B", "2025-05-03", "10:00", "11:00"), show("C", "2025-05-03", "12:00", "13:00")] } });
    const firstDate = screen.getAllByLabelText("Date")[0];
    fireEvent.change(firstDate, { target: { value: "2025-05-04" } });
    expect(days()).toEqual([["SUN", "2025-05-04"], ["SAT", "2025-05-03"]]);
    fireEvent.blur(firstDate);
    expect(days()).toEqual([["SAT", "2025-05-03"], ["SUN", "2025-05-04"]]);
    fireEvent.click(screen.getAllByTitle("Remove show")[0]);
    expect(showRows().map((row) => row[0])).toEqual(["C", "A"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Remove Day" })[1]);
    await advance(800);
    expect(lastBody()?.schedule).toEqual({ shows: [show("C", "2025-05-03", "12:00", "13:00")] });
    fireEvent.click(screen.getAllByRole("button", { name: "+ Add Show" })[0]);
    expect(showRows()).toEqual([["C", "12:00", "13:00"], ["", "12:00", "13:00"]]);
  });

  it("leaves a cleared location out of the body and out of the profile", async () => {
    const { updates } = mountSchedule();
    fireEvent.change(screen.getByPlaceholderText("Porto, Portugal"), { target: { value: "  " } });
    await advance(800);
    expect(lastBody()).toEqual({ timezone: "Europe/Lisbon", schedule: { shows: [] } });
    expect(updates.at(-1)).not.toHaveProperty("location");
  });

  it("offers a zone outside the list first and saves a chosen zone", async () => {
    const { updates } = mountSchedule({ ...STATION, timezone: "Europe/Dublin" });
    fireEvent.click(screen.getByRole("button", { name: "Timezone" }));
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options).toHaveLength(30);
    expect(options.slice(0, 3).map((option) => option.textContent)).toEqual(["Europe/Dublin", "UTC", "Europe/London"]);
    fireEvent.click(options[24]);
    await advance(800);
    expect(lastBody()?.timezone).toBe("Asia/Tokyo");
    expect(updates.at(-1)?.timezone).toBe("Asia/Tokyo");
  });

  it("takes the web view's zone when the profile has none", () => {
    mountSchedule({ ...STATION, timezone: "" });
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
    expect(screen.getByRole("button", { name: "Timezone" }).textContent).toBe(zone);
  });

  it("shows a failed save in the error line and keeps the edits; the next edit saves again", async () => {
    patchMock.mockRejectedValueOnce(new Error("Schedule is too long"));
    const { updates } = mountSchedule();
    fireEvent.click(screen.getByRole("button", { name: "+ Add Day" }));
    fireEvent.change(screen.getByLabelText("Show name"), { target: { value: "Drive" } });
    await advance(800);
    expect(screen.getByText("Save failed")).toBeTruthy();
    expect(document.querySelector(".bv-settings__err")?.textContent).toBe("Schedule is too long");
    expect(showRows()).toEqual([["Drive", "12:00", "13:00"]]);
    expect(updates).toEqual([]);
    fireEvent.change(screen.getByLabelText("Show name"), { target: { value: "Drive Time" } });
    await advance(800);
    expect(document.querySelector(".bv-settings__err")).toBeNull();
    expect(updates.at(-1)?.schedule?.shows.map((entry) => entry.name)).toEqual(["Drive Time"]);
  });
});
