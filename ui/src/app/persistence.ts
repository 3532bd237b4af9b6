// Sign-in data and the cached station profile, kept natively per sign-in profile. None of these
// fails to its caller: the operator never sees a storage problem.
import type { StationConfig } from "../api/types";
import { invoke } from "../native/invoke";
import type { AuthData } from "../native/types";
import { authProfile } from "./authProfile";

export async function loadAuth(): Promise<AuthData | null> {
  try {
    return (await invoke<AuthData | null>("load_auth_cmd", { profile: authProfile })) ?? null;
  } catch {
    return null;
  }
}

export async function saveAuth(token: string, expiresAt: string, slug: string): Promise<void> {
  try {
    const auth: AuthData = { token, expires_at: expiresAt, station_slug: slug };
    await invoke("save_auth_cmd", { auth, profile: authProfile });
  } catch (error) {
    console.error("Failed to save login:", error);
  }
}

export async function clearAuth(): Promise<void> {
  await invoke("clear_auth_cmd", { profile: authProfile }).catch(() => undefined);
}

export async function loadCachedStation(): Promise<StationConfig | null> {
  try {
    return (await invoke<StationConfig | null>("load_station_cmd", { profile: authProfile })) ?? null;
  } catch {
    return null;
  }
}

export async function cacheStation(station: StationConfig): Promise<void> {
  await invoke("save_station_cmd", { station, profile: authProfile }).catch(() => undefined);
}

export async function clearCachedStation(): Promise<void> {
  await invoke("clear_station_cmd", { profile: authProfile }).catch(() => undefined);
}
