// LOCAL FALLBACK until the Station and Schedule tabs land in ../settings/: they render nothing.
// Remove this file and import StationView and ScheduleView from ../settings/ instead.
import type { StationEditorProps } from "../settings/types";

export function StationView(props: StationEditorProps) {
  void props;
  return null;
}

export function ScheduleView(props: StationEditorProps) {
  void props;
  return null;
}
