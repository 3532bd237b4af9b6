import { Calendar } from "lucide-react";
import { useRef, useState } from "react";
import { patchStation } from "../api/client";
import type { StationChanges, StationConfig } from "../api/types";
import { listenerPageHost } from "../station/listenerPage";
import {
  buildDays,
  DEFAULT_END,
  DEFAULT_START,
  initialZone,
  newRowId,
  newShow,
  normalizeShowTime,
  showsToSave,
  sortDays,
  sortShows,
  todayInZone,
  weekdayLabel,
  zoneOptions,
  type DayRow,
  type ShowRow,
} from "./schedule/scheduleRules";
import { SelectMenu } from "./SelectMenu";
import { SettingsFrame } from "./SettingsFrame";
import type { StationEditorProps } from "./types";
import { useAutosave } from "./useAutosave";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The settings tab for the programme schedule the listener page shows. */
export function ScheduleView({ token, stationConfig, view, onChangeView, onStationUpdate }: StationEditorProps) {
  // Taken from the profile when the tab opens; a profile refresh while it is open does not reset edits.
  const [timezone, setTimezone] = useState(() => initialZone(stationConfig.timezone));
  const [location, setLocation] = useState(() => stationConfig.location ?? "");
  const [days, setDays] = useState<DayRow[]>(() => buildDays(stationConfig.schedule?.shows));
  const [error, setError] = useState<string | null>(null);

  const saveState = useAutosave(JSON.stringify({ days, timezone, location }), async () => {
    setError(null);
    const trimmedLocation = location.trim();
    const schedule = { shows: showsToSave(days) };
    const changes: StationChanges = { timezone, schedule };
    if (trimmedLocation !== "") changes.location = trimmedLocation;
    try {
      await patchStation(token, changes);
    } catch (failure) {
      setError(errorText(failure));
      throw failure;
    }
    const updated: StationConfig = { ...stationConfig, ...changes };
    if (trimmedLocation === "") delete updated.location;
    onStationUpdate(updated);
  });

  const editDay = (dayId: string, edit: (day: DayRow) => DayRow) =>
    setDays((current) => current.map((day) => (day.id === dayId ? edit(day) : day)));
  const editShow = (dayId: string, showId: string, edit: Partial<ShowRow>) =>
    editDay(dayId, (day) => ({ ...day, shows: day.shows.map((show) => (show.id === showId ? { ...show, ...edit } : show)) }));
  const leaveTime = (dayId: string, showId: string, key: "startTime" | "endTime") =>
    editDay(dayId, (day) => ({
      ...day,
      shows: sortShows(
        day.shows.map((show) =>
          show.id === showId ? { ...show, [key]: normalizeShowTime(show[key], key === "startTime" ? DEFAULT_START : DEFAULT_END) } : show,
        ),
      ),
    }));

  const addDay = () => setDays((current) => [...current, { id: newRowId(), date: todayInZone(timezone), shows: [newShow()] }]);

  return (
    <SettingsFrame view={view} onChangeView={onChangeView} saveState={saveState} error={error}>
      <section className="bv-section">
        <h2 className="bv-section__title">Schedule</h2>
        <p className="bv-section__note">
          What’s coming up on <b>{listenerPageHost(stationConfig.slug)}</b> — display only, nothing starts automatically.
        </p>
        <div className="bv-field bv-field--row">
          <span className="bv-label">Timezone</span>
          <SelectMenu label="Timezone" value={timezone} options={zoneOptions(timezone)} onChange={setTimezone} />
        </div>
        <div className="bv-field">
          <label className="bv-label" htmlFor="bv-sched-location">
            Location <span style={{ color: "var(--bv-muted)" }}>(optional)</span>
          </label>
          <input
            id="bv-sched-location"
            className="bv-input"
            type="text"
            placeholder="Porto, Portugal"
            value={location}
            onChange={(event) => setLocation(event.target.value)}
          />
          <p className="bv-section__note">Labels the schedule for listeners — e.g. “Porto time”.</p>
        </div>
        {days.length === 0 && <p className="bv-section__note">Nothing scheduled yet — add a day to get started.</p>}
        {days.map((day) => (
          <ScheduleDay
            key={day.id}
            day={day}
            onDate={(date) => editDay(day.id, (current) => ({ ...current, date }))}
            onLeaveDate={() => setDays(sortDays)}
            onRemove={() => setDays((current) => current.filter((candidate) => candidate.id !== day.id))}
            onAddShow={() => editDay(day.id, (current) => ({ ...current, shows: [...current.shows, newShow()] }))}
            onRemoveShow={(showId) =>
              editDay(day.id, (current) => ({ ...current, shows: current.shows.filter((show) => show.id !== showId) }))
            }
            onEditShow={(showId, edit) => editShow(day.id, showId, edit)}
            onLeaveTime={(showId, key) => leaveTime(day.id, showId, key)}
          />
        ))}
        <button type="button" className="bv-sched-add bv-sched-add--day" onClick={addDay}>
          + Add Day
        </button>
      </section>
    </SettingsFrame>
  );
}

interface ScheduleDayProps {
  day: DayRow;
  onDate: (date: string) => void;
  onLeaveDate: () => void;
  onRemove: () => void;
  onAddShow: () => void;
  onRemoveShow: (showId: string) => void;
  onEditShow: (showId: string, edit: Partial<ShowRow>) => void;
  onLeaveTime: (showId: string, key: "startTime" | "endTime") => void;
}

function ScheduleDay({ day, onDate, onLeaveDate, onRemove, onAddShow, onRemoveShow, onEditShow, onLeaveTime }: ScheduleDayProps) {
  const dateField = useRef<HTMLInputElement>(null);

  const openPicker = () => {
    const field = dateField.current;
    if (!field) return;
    field.focus();
    try {
      field.showPicker?.();
    } catch {
      // Not every web view offers a picker, and it refuses without a user gesture; focus is enough.
    }
  };

  return (
    <>
      <div className="bv-sched-day">
        <div className="bv-sched-day__datewrap" title="Change date" onClick={openPicker}>
          <Calendar size={11} strokeWidth={2} />
          <span className="bv-sched-day__dow">{weekdayLabel(day.date)}</span>
          <input
            ref={dateField}
            className="bv-sched-day__date"
            type="date"
            aria-label="Date"
            value={day.date}
            onChange={(event) => onDate(event.target.value)}
            onBlur={onLeaveDate}
          />
        </div>
        <button type="button" className="bv-ghost-btn bv-ghost-btn--danger" onClick={onRemove}>
          Remove Day
        </button>
      </div>
      {day.shows.map((show) => (
        <div className="bv-sched-show" key={show.id}>
          <input
            className="bv-sched-show__name"
            type="text"
            placeholder="Show name"
            aria-label="Show name"
            value={show.name}
            onChange={(event) => onEditShow(show.id, { name: event.target.value })}
          />
          {(["startTime", "endTime"] as const).map((key) => (
            <input
              key={key}
              className="bv-sched-show__time"
              type="text"
              inputMode="numeric"
              maxLength={5}
              placeholder={key === "startTime" ? "18:00" : "19:00"}
              aria-label={key === "startTime" ? "Start time" : "End time"}
              value={show[key]}
              onFocus={(event) => event.target.select()}
              onChange={(event) => onEditShow(show.id, { [key]: event.target.value })}
              onBlur={() => onLeaveTime(show.id, key)}
            />
          ))}
          <button type="button" className="bv-sched-show__del" title="Remove show" onClick={() => onRemoveShow(show.id)}>
            ✕
          </button>
        </div>
      ))}
      <button type="button" className="bv-sched-add" onClick={onAddShow}>
        + Add Show
      </button>
    </>
  );
}
