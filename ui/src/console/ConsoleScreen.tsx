import { Ellipsis, ExternalLink, Settings } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { LoadingScreen } from "../app/LoadingScreen";
import { TitleBar } from "../app/TitleBar";
import { checkForUpdates } from "../app/updates";
import { invoke, listen } from "../native/invoke";
import type { ConsoleView } from "../settings/types";
import { ActivityLog } from "./ActivityLog";
import { useActivityLog } from "./activityLog";
import { ErrorBanner } from "./ErrorBanner";
import { errorText } from "./format";
import { GainControl } from "./GainControl";
import { LevelMeter, type LevelMeterHandle } from "./LevelMeter";
import { listenerPageHost, listenerPageUrl } from "../station/listenerPage";
import { ClockCell, OutputRows } from "./OutputControls";
import { statusTag, type OutputView } from "./outputStatus";
import { ScheduleView } from "../settings/ScheduleView";
import { SetupView } from "../settings/SetupView";
import { StationView } from "../settings/StationView";
import type { ConsoleScreenProps } from "./types";
import { useCaptureInput } from "./useCaptureInput";
import { useLevelLoop } from "./useLevelLoop";
import { useOutputs } from "./useOutputs";

// The style sheet makes vector images blocks; the link icon follows the host name on its line.
const STATION_URL_STYLE = { display: "inline-flex", alignItems: "center", gap: 4 } as const;

const OFFLINE_TITLE =
  "Can't reach brivex right now. Recording still works, and the stream reconnects automatically when you're back online.";

function sendGain(db: number) {
  invoke("set_stream_gain", { db }).catch(() => undefined);
  invoke("set_record_gain", { db }).catch(() => undefined);
}

/** Subscribes to the window events the console answers while it lives. */
function useWindowEvents(handlers: Record<string, () => void>) {
  const latest = useRef(handlers);
  useEffect(() => {
    latest.current = handlers;
  });
  useEffect(() => {
    let current = true;
    const stops: Array<() => void> = [];
    for (const event of Object.keys(latest.current)) {
      listen(event, () => latest.current[event]?.())
        .then((stop) => (current ? stops.push(stop) : stop()))
        .catch(() => undefined);
    }
    return () => {
      current = false;
      stops.forEach((stop) => stop());
    };
  }, []);
}

/** The main screen: input, meters, outputs, log; it hosts the settings tabs without unmounting. */
export function ConsoleScreen({ token, stationConfig, onStationUpdate, onSignOut, online = true }: ConsoleScreenProps) {
  const { entries, write: log } = useActivityLog();
  const [banner, setBanner] = useState<string | null>(null);
  const [view, setView] = useState<ConsoleView>("broadcast");
  const [menuOpen, setMenuOpen] = useState(false);
  const [logShown, setLogShown] = useState(false);
  const [gain, setGain] = useState(0);
  const meter = useRef<LevelMeterHandle>(null);

  const outputsRunningRef = useRef(false);
  const input = useCaptureInput({ stationConfig, outputsRunningRef, log, setBanner });
  const outputs = useOutputs({ session: input.session, stationConfig, outputsRunningRef, log, setBanner });
  const meterShape = useLevelLoop(input.capturing, meter);

  const signOut = useCallback(() => void onSignOut(), [onSignOut]);
  useWindowEvents({
    "menu:settings": () => setView("setup"),
    "menu:activity-log": () => setLogShown((shown) => !shown),
    "menu:sign-out": signOut,
  });

  const changeGain = (db: number) => {
    setGain(db);
    sendGain(db);
  };

  if (input.loading) return <LoadingScreen label="Loading station" />;

  const editorProps = { token, stationConfig, view, onChangeView: setView, onStationUpdate };
  if (view === "schedule") return <ScheduleView {...editorProps} />;
  if (view === "station") return <StationView {...editorProps} />;
  if (view === "setup" && input.session) {
    return (
      <SetupView
        session={input.session}
        devices={input.devices}
        selectedDevice={input.selectedDevice}
        stationConfig={stationConfig}
        audioLocked={outputs.streaming || outputs.recording}
        view={view}
        onChangeView={setView}
        onDeviceChange={input.switchDevice}
        onRefreshDevices={input.refreshDevices}
        onSessionChange={input.setSession}
        onSignOut={signOut}
      />
    );
  }

  const outputView: OutputView = {
    capturing: input.capturing,
    streaming: outputs.streaming,
    recording: outputs.recording,
    status: outputs.status,
    showListenerCount: input.session?.show_listener_count ?? true,
    listeners: outputs.listeners,
    recordElapsed: outputs.recordElapsed,
  };
  const tag = statusTag(outputView);
  const device = input.devices.find((candidate) => candidate.id === input.selectedDevice);
  const folder = input.session?.recording_folder ?? "";

  const fromMenu = (action: () => void) => () => {
    setMenuOpen(false);
    action();
  };
  const openFolder = () => {
    if (folder === "") return;
    invoke("open_folder", { path: folder }).catch((error: unknown) =>
      log(`Couldn't open folder: ${errorText(error)}`, "error"),
    );
  };
  const listenerPage = listenerPageUrl(stationConfig.slug);
  const openListenerPage = (url: string) => () => {
    invoke("plugin:opener|open_url", { url }).catch(() => undefined);
  };

  return (
    <div className="bv-app">
      <TitleBar
        buttons={
          <>
            <button type="button" className="bv-icon-btn" title="Schedule & settings" onClick={() => setView("schedule")}>
              <Settings size={13} strokeWidth={2} />
            </button>
            <button type="button" className="bv-icon-btn" title="More" onClick={() => setMenuOpen((open) => !open)}>
              <Ellipsis size={13} strokeWidth={2} />
            </button>
            {menuOpen && (
              <div className="bv-menu" onMouseLeave={() => setMenuOpen(false)}>
                <button type="button" className="bv-menu__item" onClick={fromMenu(() => setLogShown((shown) => !shown))}>
                  {logShown ? "Hide" : "Show"} activity log
                </button>
                <button type="button" className="bv-menu__item" onClick={fromMenu(() => void checkForUpdates())}>
                  Check for updates
                </button>
                <button type="button" className="bv-menu__item" onClick={fromMenu(signOut)}>
                  Sign out
                </button>
              </div>
            )}
          </>
        }
      />
      <div className="bv-cell bv-station-row">
        <div className="bv-station-row__text">
          <div className="bv-station-name">{stationConfig.name}</div>
          {listenerPage !== null && (
            <button
              type="button"
              className="bv-station-url"
              style={STATION_URL_STYLE}
              title="Open your listener page"
              onClick={openListenerPage(listenerPage)}
            >
              {listenerPageHost(stationConfig.slug)}
              <ExternalLink size={9} strokeWidth={2} />
            </button>
          )}
        </div>
        <div className="bv-station-row__status">
          {!online && (
            <span className="bv-tag bv-tag--offline" title={OFFLINE_TITLE}>
              Offline
            </span>
          )}
          <span className={tag.className}>{tag.label}</span>
        </div>
      </div>
      {banner !== null && <ErrorBanner text={banner} onDismiss={() => setBanner(null)} />}
      <ClockCell view={outputView} streamElapsed={outputs.streamElapsed} />
      <div className="bv-cell bv-meters-cell">
        <LevelMeter levels={meterShape} ref={meter} />
        <GainControl gain={gain} onGain={changeGain} />
      </div>
      <OutputRows
        view={outputView}
        session={input.session}
        onStream={() => void (outputs.streaming ? outputs.stopStream() : outputs.startStream())}
        onRecord={() => void (outputs.recording ? outputs.stopRecording() : outputs.startRecording())}
        onSplit={outputs.split}
        onGoLive={() => void outputs.goLive()}
      />
      <div className="bv-cell bv-foot">
        <div className="bv-foot__text">
          <div className="bv-device-name">{device?.name ?? "No device"}</div>
          <div className="bv-path" title={folder}>
            {folder}
          </div>
        </div>
        <button type="button" className="bv-minikey" onClick={openFolder}>
          Open
        </button>
      </div>
      {logShown && <ActivityLog entries={entries} />}
    </div>
  );
}
