import type { StationConfig } from "../api/types";
import type { SessionConfig } from "../native/types";

/** The station profile wins over the saved settings for the station name and the Icecast login. */
export function overrideSession(session: SessionConfig, station: StationConfig): SessionConfig {
  const credentials = station.credentials;
  const icecast = credentials
    ? {
        ...session.icecast,
        host: credentials.host,
        port: credentials.port,
        mount: credentials.mount,
        // An empty password in the profile means the service holds none; keep the operator's own.
        password:
          typeof credentials.password === "string" && credentials.password !== ""
            ? credentials.password
            : session.icecast.password,
      }
    : session.icecast;
  return { ...session, station_name: station.name, icecast };
}
