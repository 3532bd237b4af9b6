import type { StationConfig } from "../api/types";
import type { AudioDevice, SessionConfig } from "../native/types";

/** What the console shows: the broadcast screen or one of the three settings tabs. */
export type ConsoleView = "broadcast" | "schedule" | "station" | "setup";
export type SettingsTab = Exclude<ConsoleView, "broadcast">;

export interface SetupViewProps {
  session: SessionConfig;
  devices: AudioDevice[];
  selectedDevice: string;
  stationConfig: StationConfig;
  /** True while streaming or recording: the audio controls are locked. */
  audioLocked: boolean;
  view: ConsoleView;
  onChangeView: (view: ConsoleView) => void;
  onDeviceChange: (deviceId: string) => void;
  onRefreshDevices: () => void;
  onSessionChange: (session: SessionConfig) => void;
  onSignOut: () => void;
}

export interface StationEditorProps {
  token: string;
  stationConfig: StationConfig;
  view: ConsoleView;
  onChangeView: (view: ConsoleView) => void;
  onStationUpdate: (station: StationConfig) => void;
}
