import type { StationConfig } from "../api/types";

/** What the application root hands the console. */
export interface ConsoleScreenProps {
  token: string;
  stationConfig: StationConfig;
  onStationUpdate: (station: StationConfig) => void;
  onSignOut: () => void | Promise<void>;
  /** Whether the station service answered the last profile refresh; true when absent. */
  online?: boolean;
}
