import { useState } from "react";
import { invoke } from "../native/invoke";
import type { SessionConfig } from "../native/types";
import { SelectMenu } from "./SelectMenu";
import { SettingsFrame } from "./SettingsFrame";
import {
  channelCount,
  channelPairs,
  fileNamePreview,
  parseSplitMinutes,
  SPLIT_MINUTES_MAX,
  SPLIT_MINUTES_MIN,
  stationPart,
} from "./setupRules";
import { Toggle } from "./Toggle";
import type { SetupViewProps } from "./types";
import { useAutosave } from "./useAutosave";

const CHANNEL_MODES = [
  { value: "stereo", label: "Stereo" },
  { value: "mono", label: "Mono" },
];

const SAMPLE_RATES = [
  { value: "48000", label: "48 kHz" },
  { value: "44100", label: "44.1 kHz" },
];

const BUFFERS = [
  { value: "0", label: "Default" },
  { value: "10", label: "10 ms" },
  { value: "20", label: "20 ms" },
  { value: "25", label: "25 ms" },
  { value: "50", label: "50 ms" },
  { value: "100", label: "100 ms" },
];

const PATTERNS = ["{station}_{date}_{time}", "{station}_{date-time}", "{date}_{time}_{station}"].map(
  (pattern) => ({ value: pattern, label: pattern }),
);

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** The settings tab for the audio input, recording, stream display and account. */
export function SetupView({
  session,
  devices,
  selectedDevice,
  stationConfig,
  audioLocked = false,
  view,
  onChangeView,
  onDeviceChange,
  onRefreshDevices,
  onSessionChange,
  onSignOut,
}: SetupViewProps) {
  const [error, setError] = useState<string | null>(null);
  // The split field's text while the operator types in it; the session holds the parsed minutes.
  const [splitDraft, setSplitDraft] = useState<string | null>(null);

  useAutosave(JSON.stringify({ session, selectedDevice }), async () => {
    try {
      await invoke("save_session_cmd", { config: { ...session, device_id: selectedDevice } });
      setError(null);
    } catch (failure) {
      setError(errorText(failure));
      throw failure;
    }
  });

  const change = (edit: Partial<SessionConfig>) => onSessionChange({ ...session, ...edit });

  const browse = async () => {
    try {
      const path = await invoke<string | null>("pick_folder");
      if (path !== null) change({ recording_folder: path });
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const channels = channelCount(devices, selectedDevice);
  const pairs = channelPairs(channels);
  const preview = fileNamePreview(session.filename_pattern, stationPart(stationConfig), new Date());

  return (
    <SettingsFrame view={view} onChangeView={onChangeView} error={error}>
      <section className="bv-section">
        <h2 className="bv-section__title">Audio</h2>
        {audioLocked && (
          <div className="bv-lock-note">Stop streaming and recording to change the audio device.</div>
        )}
        <div className="bv-field bv-field--row">
          <span className="bv-label">Input Device</span>
          <div className="bv-field__ctl">
            <SelectMenu
              label="Input Device"
              value={selectedDevice}
              options={devices.map((device) => ({ value: device.id, label: device.name }))}
              onChange={onDeviceChange}
              disabled={audioLocked}
            />
            <button type="button" className="bv-ghost-btn" onClick={onRefreshDevices} disabled={audioLocked}>
              Rescan
            </button>
          </div>
        </div>
        {channels > 2 && pairs.length > 0 && (
          <div className="bv-field bv-field--row">
            <span className="bv-label">Input Channels</span>
            <SelectMenu
              label="Input Channels"
              value={String(session.channel_l ?? 0)}
              options={pairs.map(([left, right]) => ({ value: String(left), label: `${left + 1} / ${right + 1}` }))}
              onChange={(value) => change({ channel_l: Number(value), channel_r: Number(value) + 1 })}
              disabled={audioLocked}
            />
          </div>
        )}
        <div className="bv-field bv-field--row">
          <span className="bv-label">Channels</span>
          <SelectMenu
            label="Channels"
            value={session.channels}
            options={CHANNEL_MODES}
            onChange={(value) => change({ channels: value })}
            disabled={audioLocked}
          />
        </div>
        <div className="bv-field bv-field--row">
          <span className="bv-label">Sample Rate</span>
          <SelectMenu
            label="Sample Rate"
            value={String(session.sample_rate)}
            options={SAMPLE_RATES}
            onChange={(value) => change({ sample_rate: Number(value) })}
            disabled={audioLocked}
          />
        </div>
        <div className="bv-field bv-field--row">
          <span className="bv-label">Buffer</span>
          <SelectMenu
            label="Buffer"
            value={String(session.buffer_ms)}
            options={BUFFERS}
            onChange={(value) => change({ buffer_ms: Number(value) })}
            disabled={audioLocked}
          />
        </div>
      </section>

      <section className="bv-section">
        <h2 className="bv-section__title">Recording</h2>
        <div className="bv-field bv-field--row">
          <span className="bv-label">Folder</span>
          <div className="bv-field__ctl">
            <div className="bv-folder__path" title={session.recording_folder}>
              {session.recording_folder || "No folder selected"}
            </div>
            <button type="button" className="bv-ghost-btn" onClick={() => void browse()}>
              Browse
            </button>
          </div>
        </div>
        <div className="bv-field bv-field--row">
          <span className="bv-label">Split Files</span>
          <div className="bv-field__ctl">
            {session.split_enabled && (
              <span className="bv-inline__muted">
                every
                <input
                  className="bv-number"
                  type="number"
                  aria-label="Split interval in minutes"
                  min={SPLIT_MINUTES_MIN}
                  max={SPLIT_MINUTES_MAX}
                  step={1}
                  value={splitDraft ?? String(session.split_interval_mins)}
                  onChange={(event) => {
                    setSplitDraft(event.target.value);
                    change({ split_interval_mins: parseSplitMinutes(event.target.value) });
                  }}
                  onBlur={() => setSplitDraft(null)}
                />
                min
              </span>
            )}
            <Toggle
              label="Split Files"
              checked={session.split_enabled}
              onChange={(checked) => change({ split_enabled: checked })}
            />
          </div>
        </div>
        <div className="bv-field">
          <span className="bv-label">Filename</span>
          <SelectMenu
            label="Filename"
            value={session.filename_pattern}
            options={PATTERNS}
            onChange={(value) => change({ filename_pattern: value })}
          />
          <div className="bv-preview">{preview}</div>
        </div>
      </section>

      <section className="bv-section">
        <h2 className="bv-section__title">Stream</h2>
        <div className="bv-field bv-field--row">
          <span className="bv-label">Listener Count While Live</span>
          <Toggle
            label="Listener Count While Live"
            checked={session.show_listener_count}
            onChange={(checked) => change({ show_listener_count: checked })}
          />
        </div>
      </section>

      <section className="bv-section">
        <h2 className="bv-section__title">Account</h2>
        <div className="bv-account-row">
          <span className="bv-account-row__label">Station</span>
          <span className="bv-account-row__value">{stationConfig.name}</span>
        </div>
        <div className="bv-account-row">
          <span className="bv-account-row__label">URL</span>
          <span className="bv-account-row__value">{stationConfig.stream_url}</span>
        </div>
        <div className="bv-field">
          <button type="button" className="bv-btn bv-btn--danger" onClick={() => void onSignOut()}>
            Sign out
          </button>
        </div>
      </section>
    </SettingsFrame>
  );
}
