import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, getStation, postSignOut } from "../api/client";
import type { SignInResult, StationConfig } from "../api/types";
import {
  cacheStation,
  clearAuth,
  clearCachedStation,
  loadAuth,
  loadCachedStation,
  saveAuth,
} from "./persistence";
import { stopAllOutputs } from "./stopAllOutputs";

export const REFRESH_INTERVAL_MS = 60_000;

export interface StationSession {
  starting: boolean;
  token: string | null;
  station: StationConfig | null;
  online: boolean;
  onLogin: (result: SignInResult) => void;
  onSignOut: () => Promise<void>;
  onStationUpdate: (station: StationConfig) => void;
}

const isUnauthorized = (error: unknown) => error instanceof ApiError && error.status === 401;

/**
 * The sign-in and the station profile: loaded at start, refreshed while signed in, ended by
 * sign-out or by the service refusing the token.
 */
export function useStationSession(): StationSession {
  const [starting, setStarting] = useState(true);
  const [token, setToken] = useState<string | null>(null);
  const [station, setStation] = useState<StationConfig | null>(null);
  const [online, setOnline] = useState(() => navigator.onLine);
  // The token that answers may still act for. An answer for an earlier sign-in must neither
  // write the cache that a sign-out has cleared nor end a newer sign-in.
  const currentToken = useRef<string | null>(null);

  const adopt = useCallback((next: string | null, profile: StationConfig | null) => {
    currentToken.current = next;
    setToken(next);
    setStation(profile);
  }, []);

  const refresh = useCallback(
    async (held: string) => {
      try {
        const fresh = await getStation(held);
        if (currentToken.current !== held) return;
        setStation(fresh);
        setOnline(true);
        await cacheStation(fresh);
      } catch (error) {
        if (currentToken.current !== held) return;
        if (!isUnauthorized(error)) {
          setOnline(false);
          return;
        }
        // Nothing may keep going out once the operator has lost access.
        await stopAllOutputs();
        await clearAuth();
        await clearCachedStation();
        if (currentToken.current === held) adopt(null, null);
      }
    },
    [adopt],
  );

  useEffect(() => {
    let current = true;
    (async () => {
      const [auth, cached] = await Promise.all([loadAuth(), loadCachedStation()]);
      if (!current) return;
      if (!auth) {
        setStarting(false);
        return;
      }
      if (cached) {
        adopt(auth.token, cached);
        setStarting(false);
        void refresh(auth.token);
        return;
      }
      try {
        const fresh = await getStation(auth.token);
        if (!current) return;
        adopt(auth.token, fresh);
        setOnline(true);
        void cacheStation(fresh);
      } catch (error) {
        if (!current) return;
        if (isUnauthorized(error)) {
          await clearAuth();
          await clearCachedStation();
        } else {
          // The stored sign-in stays for the next start.
          setOnline(false);
        }
      }
      if (current) setStarting(false);
    })();
    return () => {
      current = false;
    };
  }, [adopt, refresh]);

  useEffect(() => {
    if (token === null) return;
    const timer = setInterval(() => void refresh(token), REFRESH_INTERVAL_MS);
    const onOnline = () => void refresh(token);
    const onOffline = () => setOnline(false);
    window.addEventListener("online", onOnline);
    window.addEventListener("offline", onOffline);
    return () => {
      clearInterval(timer);
      window.removeEventListener("online", onOnline);
      window.removeEventListener("offline", onOffline);
    };
  }, [token, refresh]);

  const onLogin = useCallback(
    (result: SignInResult) => {
      const { token: issued, expires_at, station: answered } = result;
      void saveAuth(issued, expires_at, answered.slug);
      const provisional: StationConfig = {
        name: answered.name,
        slug: answered.slug,
        stream_url: answered.stream_url,
        credentials: answered.credentials,
      };
      adopt(issued, provisional);
      void cacheStation(provisional);
      setOnline(true);
      getStation(issued)
        .then((full) => {
          if (currentToken.current !== issued) return;
          setStation(full);
          return cacheStation(full);
        })
        .catch(() => undefined);
    },
    [adopt],
  );

  const onSignOut = useCallback(async () => {
    await stopAllOutputs();
    const held = currentToken.current;
    if (held !== null) postSignOut(held).catch(() => undefined);
    void clearAuth();
    void clearCachedStation();
    adopt(null, null);
  }, [adopt]);

  return { starting, token, station, online, onLogin, onSignOut, onStationUpdate: setStation };
}
