import type { ConsoleView, SettingsTab } from "./types";

const TABS: readonly { id: SettingsTab; name: string }[] = [
  { id: "schedule", name: "Schedule" },
  { id: "station", name: "Station" },
  { id: "setup", name: "Setup" },
];

export interface SettingsTabsProps {
  /** The view shown now; its tab is marked. */
  view: ConsoleView;
  /** Called with the id of the pressed tab. */
  onChange: (tab: SettingsTab) => void;
}

export function SettingsTabs({ view, onChange }: SettingsTabsProps) {
  return (
    <div className="bv-tabs" role="tablist">
      {TABS.map(({ id, name }) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={id === view}
          className={id === view ? "bv-tab bv-tab--on" : "bv-tab"}
          onClick={() => onChange(id)}
        >
          {name}
        </button>
      ))}
    </div>
  );
}
