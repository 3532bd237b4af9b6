import type { AudioDevice } from "../native/types";

// Laptop and on-board inputs: an operator who plugged in an interface wants that one instead.
const BUILT_IN_INPUT = /built-?in|macbook|imac|mac\s?mini|mac\s?studio|internal mic|microphone array|realtek/i;

/** The input to use: the stored one while it is listed, else the first external one, else the first. */
export function pickDefaultDevice(devices: readonly AudioDevice[], storedId: string): string {
  if (storedId !== "" && devices.some((device) => device.id === storedId)) return storedId;
  const external = devices.find((device) => !BUILT_IN_INPUT.test(device.name));
  return (external ?? devices[0])?.id ?? "";
}
