// The JSON shapes of the native commands' arguments and answers, keys as the native side writes them.

export interface AudioDevice {
  id: string;
  name: string;
  channels: number;
}

export interface AudioLevels {
  peak: number[];
  rms: number[];
  peak_db: number[];
  rms_db: number[];
}

export interface CaptureHealth {
  capturing: boolean;
  signal_present: boolean;
  error?: string | null;
}

export interface RecordingHealth {
  active: boolean;
  error?: string | null;
}

export interface StreamStatus {
  connected: boolean;
  reconnecting: boolean;
  failed: boolean;
  attempt: number;
}

export interface IcecastConfig {
  host: string;
  port: number;
  mount: string;
  password: string;
  name: string;
  bitrate: number;
}

export interface SessionConfig {
  device_id: string;
  recording_folder: string;
  station_name: string;
  channels: string;
  channel_l: number | null;
  channel_r: number | null;
  sample_rate: number;
  buffer_ms: number;
  recording_format: string;
  split_interval_mins: number;
  split_enabled: boolean;
  filename_pattern: string;
  show_listener_count: boolean;
  icecast: IcecastConfig;
}

export interface StreamConfig {
  host: string;
  port: number;
  mount: string;
  password: string;
  name: string;
  bitrate: number;
  sample_rate: number;
  channels: number;
}

export interface RecordingConfig {
  folder: string;
  station_name: string;
  sample_rate: number;
  channels: number;
  /** 0 means no timed splitting. */
  split_interval_mins: number;
  filename_pattern?: string;
}

export interface RecordingFile {
  path: string;
  duration_secs: number;
  size_bytes: number;
}

export interface RecordingSummary {
  files: RecordingFile[];
  total_duration_secs: number;
}

export interface AuthData {
  token: string;
  expires_at: string;
  station_slug: string;
}
