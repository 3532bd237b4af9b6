import type { ConsoleScreenProps } from "./types";

/** The main screen once signed in. */
export function ConsoleScreen({ stationConfig }: ConsoleScreenProps) {
  return (
    <div className="bv-app">
      <div className="bv-cell bv-station-row">
        <div className="bv-station-name">{stationConfig.name}</div>
      </div>
    </div>
  );
}
