import type { SessionConfig } from "../native/types";

/** The keys of `start_audio_capture` other than the device. */
export interface CaptureSettings {
  mono: boolean;
  channelL: number | null;
  channelR: number | null;
  sampleRate: number;
  bufferMs: number;
}

export function captureSettings(session: SessionConfig): CaptureSettings {
  return {
    mono: session.channels === "mono",
    channelL: session.channel_l,
    channelR: session.channel_r,
    sampleRate: session.sample_rate,
    bufferMs: session.buffer_ms,
  };
}

/** Equal keys mean a running capture already has these settings. */
export function captureSettingsKey(settings: CaptureSettings): string {
  return [settings.mono, settings.channelL, settings.channelR, settings.sampleRate, settings.bufferMs].join("|");
}
