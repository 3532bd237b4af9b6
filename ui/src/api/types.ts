// The station service's JSON shapes. The profile keeps its own mix of camelCase and snake_case.

export interface StationCredentials {
  host: string;
  port: number;
  mount: string;
  password: string;
}

export interface StationTheme {
  bg: string;
  accent: string;
  text: string;
  logoUrl?: string;
  logoSize?: number;
}

export interface ScheduledShow {
  name: string;
  date: string;
  startTime: string;
  endTime: string;
}

export interface StationConfig {
  name: string;
  slug: string;
  stream_url: string;
  credentials?: StationCredentials;
  description?: string;
  theme?: StationTheme;
  logoUploadEnabled?: boolean;
  timezone?: string;
  location?: string;
  schedule?: { shows: ScheduledShow[] };
}

export interface SignInResult {
  token: string;
  expires_at: string;
  station: StationConfig;
}

export interface LogoUploadTicket {
  uploadUrl: string;
  publicUrl: string;
  headers: Record<string, string>;
}

/** The fields of the profile an editing view may send back. */
export type StationChanges = Partial<Pick<StationConfig, "description" | "theme" | "timezone" | "location" | "schedule">>;
