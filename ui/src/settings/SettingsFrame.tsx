import type { ReactNode } from "react";
import { X } from "lucide-react";
import { TitleBar } from "../app/TitleBar";
import { SaveStateLabel } from "./SaveStateLabel";
import { SettingsTabs } from "./SettingsTabs";
import type { ConsoleView } from "./types";
import type { AutosaveState } from "./useAutosave";

export interface SettingsFrameProps {
  /** The view shown now (one of the tabs). */
  view: ConsoleView;
  /** Called with a tab id, or with "broadcast" by the close button. */
  onChangeView: (view: ConsoleView) => void;
  /** The tab's autosave state; without it the header has no save-state label. */
  saveState?: AutosaveState;
  /** The tab's error text, shown in the error line while present. */
  error?: string | null;
  /** The tab's sections. */
  children: ReactNode;
}

/** The frame every settings tab is drawn in: title bar, tab strip header, error line, scrolling sections. */
export function SettingsFrame({ view, onChangeView, saveState, error, children }: SettingsFrameProps) {
  return (
    <div className="bv-settings">
      <div className="bv-settings__inner">
        <TitleBar />
        <div className="bv-settings__header bv-settings__header--tabs">
          <SettingsTabs view={view} onChange={onChangeView} />
          {saveState !== undefined && <SaveStateLabel state={saveState} />}
          <button
            type="button"
            className="bv-icon-btn"
            title="Close settings"
            onClick={() => onChangeView("broadcast")}
          >
            <X size={14} strokeWidth={2} />
          </button>
        </div>
        {error ? <div className="bv-settings__err">{error}</div> : null}
        <div className="bv-settings__scroll">{children}</div>
      </div>
    </div>
  );
}
