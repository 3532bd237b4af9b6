import { useEffect } from "react";
import { ConsoleScreen } from "../console/ConsoleScreen";
import { listen } from "../native/invoke";
import { LoadingScreen } from "./LoadingScreen";
import { SignInScreen } from "./SignInScreen";
import { checkForUpdates } from "./updates";
import { useStationSession } from "./useStationSession";
import { useWindowAutoHeight } from "./useWindowAutoHeight";

/** Offers updates at launch and whenever the window's menu asks. */
function useUpdateChecks(): void {
  useEffect(() => {
    let current = true;
    let unlisten: (() => void) | undefined;
    listen("menu:check-updates", () => void checkForUpdates())
      .then((stop) => {
        if (current) unlisten = stop;
        else stop();
      })
      .catch(() => undefined);
    void checkForUpdates({ silent: true });
    return () => {
      current = false;
      unlisten?.();
    };
  }, []);
}

export function AppRoot() {
  useWindowAutoHeight();
  useUpdateChecks();
  const session = useStationSession();

  if (session.starting) return <LoadingScreen label="Starting" />;
  if (session.token === null || session.station === null) return <SignInScreen onLogin={session.onLogin} />;
  return (
    <ConsoleScreen
      token={session.token}
      stationConfig={session.station}
      onStationUpdate={session.onStationUpdate}
      onSignOut={session.onSignOut}
      online={session.online}
    />
  );
}
