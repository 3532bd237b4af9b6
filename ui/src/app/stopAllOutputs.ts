import { invoke } from "../native/invoke";

/** Stops the stream, the recording and the capture, in that order; each failure is ignored. */
export async function stopAllOutputs(): Promise<void> {
  for (const command of ["stop_stream_cmd", "stop_recording_cmd", "stop_audio_capture"]) {
    await invoke(command).catch(() => undefined);
  }
}
