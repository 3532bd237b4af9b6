// LOCAL FALLBACK until the settings tabs land in ../settings/: they render nothing. Remove this file
// and import SetupView, StationView and ScheduleView from ../settings/ instead.
import type { SetupViewProps, StationEditorProps } from "../settings/types";

export function SetupView(props: SetupViewProps) {
  void props;
  return null;
}

export function StationView(props: StationEditorProps) {
  void props;
  return null;
}

export function ScheduleView(props: StationEditorProps) {
  void props;
  return null;
}
