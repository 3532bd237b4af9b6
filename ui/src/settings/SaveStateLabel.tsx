import type { AutosaveState } from "./useAutosave";

const TEXT: Record<AutosaveState, string> = {
  idle: "",
  saving: "Saving",
  saved: "Saved ✓",
  error: "Save failed",
};

/** Always rendered, so a change of state never shifts the header; the sheet fades it in and out. */
export function SaveStateLabel({ state }: { state: AutosaveState }) {
  return <span className={`bv-savestate bv-savestate--${state}`}>{TEXT[state]}</span>;
}
