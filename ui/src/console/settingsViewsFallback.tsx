// The Station and Schedule tabs, mounted by the console through this module.
export { ScheduleView } from "../settings/ScheduleView";
export { StationView } from "../settings/StationView";
