import { exclusiveCapture } from "../native/captureQueue";
import { invoke } from "../native/invoke";

/** Stops the stream, the recording and the capture, in that order; each failure is ignored. */
export async function stopAllOutputs(): Promise<void> {
  await invoke("stop_stream_cmd").catch(() => undefined);
  await invoke("stop_recording_cmd").catch(() => undefined);
  // Behind any capture start still under way, so that start cannot outlive this stop.
  await exclusiveCapture(() => invoke("stop_audio_capture").catch(() => undefined));
}
