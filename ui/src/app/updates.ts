import { invoke } from "../native/invoke";

interface OfferedUpdate {
  version: string;
}

// One flag for the whole page: the launch check, the menu event, the More menu and the About
// button never run two checks at once.
let updateCheckInFlight = false;

/** Asks the updater for a newer release, offers it, installs it and restarts. Never fails. */
export async function checkForUpdates({ silent = false }: { silent?: boolean } = {}): Promise<void> {
  if (updateCheckInFlight) return;
  updateCheckInFlight = true;
  try {
    const update = await invoke<OfferedUpdate | null>("plugin:updater|check");
    if (!update) {
      if (!silent) window.alert("briVex is up to date.");
      return;
    }
    const accepted = window.confirm(
      `A new version of briVex is available (${update.version}).\n\nDownload and install it now? The app will restart.`,
    );
    if (!accepted) return;
    await invoke("plugin:updater|download_and_install");
    await invoke("plugin:process|restart");
  } catch (error) {
    console.error("update check failed", error);
    if (!silent) window.alert("Couldn't check for updates right now. Please try again later.");
  } finally {
    updateCheckInFlight = false;
  }
}
