import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StationConfig } from "../api/types";
import { invoke } from "../native/invoke";
import type { AudioDevice, SessionConfig } from "../native/types";
import { SetupView } from "./SetupView";
import type { ConsoleView } from "./types";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(), listen: vi.fn() }));
const invokeMock = vi.mocked(invoke);

const SESSION: SessionConfig = {
  device_id: "hw:old",
  recording_folder: "/home/op/Recordings",
  station_name: "Night Owl Radio",
  channels: "stereo",
  channel_l: null,
  channel_r: null,
  sample_rate: 48000,
  buffer_ms: 0,
  recording_format: "wav",
  split_interval_mins: 60,
  split_enabled: true,
  filename_pattern: "{station}_{date-time}",
  show_listener_count: false,
  icecast: { host: "127.0.0.1", port: 8000, mount: "/live", password: "pw", name: "Night Owl Radio", bitrate: 128 },
};

const STATION: StationConfig = {
  name: "Night Owl Radio",
  slug: "night-owl",
  stream_url: "https://brivex.invalid/night-owl",
};

const DEVICES: AudioDevice[] = [
  { id: "hw:usb", name: "USB Interface", channels: 8 },
  { id: "hw:pch", name: "Built-in", channels: 2 },
  { id: "hw:odd", name: "Three", channels: 3 },
];

interface Harness {
  session: () => SessionConfig;
  onSessionChange: ReturnType<typeof vi.fn>;
  onDeviceChange: ReturnType<typeof vi.fn>;
  onRefreshDevices: ReturnType<typeof vi.fn>;
  onSignOut: ReturnType<typeof vi.fn>;
  onChangeView: ReturnType<typeof vi.fn>;
  setLocked: (locked: boolean) => void;
  unmount: () => void;
}

/** Mounts the tab under a parent that holds the session, as the console does. */
function mountSetup(options: { session?: Partial<SessionConfig>; device?: string; locked?: boolean; station?: StationConfig } = {}): Harness {
  const onSessionChange = vi.fn();
  const onDeviceChange = vi.fn();
  const onRefreshDevices = vi.fn();
  const onSignOut = vi.fn();
  const onChangeView = vi.fn();
  let current: SessionConfig = { ...SESSION, ...options.session };
  let lock: (locked: boolean) => void = () => undefined;
  let show: (shown: boolean) => void = () => undefined;

  function Parent() {
    const [session, setSession] = useState(current);
    const [device, setDevice] = useState(options.device ?? "hw:usb");
    const [locked, setLocked] = useState(options.locked ?? false);
    const [shown, setShown] = useState(true);
    lock = setLocked;
    show = setShown;
    if (!shown) return null;
    return (
      <SetupView
        session={session}
        devices={DEVICES}
        selectedDevice={device}
        stationConfig={options.station ?? STATION}
        audioLocked={locked}
        view={"setup" as ConsoleView}
        onChangeView={onChangeView}
        onDeviceChange={(id) => {
          onDeviceChange(id);
          setDevice(id);
        }}
        onRefreshDevices={onRefreshDevices}
        onSessionChange={(next) => {
          onSessionChange(next);
          current = next;
          setSession(next);
        }}
        onSignOut={onSignOut}
      />
    );
  }

  render(<Parent />);
  return {
    session: () => current,
    onSessionChange,
    onDeviceChange,
    onRefreshDevices,
    onSignOut,
    onChangeView,
    setLocked: (locked) => act(() => lock(locked)),
    unmount: () => act(() => show(false)),
  };
}

function choose(selectName: string, optionName: string) {
  fireEvent.click(screen.getByRole("button", { name: selectName }));
  fireEvent.click(screen.getByRole("option", { name: optionName }));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const saves = () => invokeMock.mock.calls.filter(([command]) => command === "save_session_cmd");

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 1, 23, 59, 58));
  invokeMock.mockReset();
  invokeMock.mockResolvedValue(null);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("SetupView", () => {
  it("shows the sections in order and the file-name preview from the slug and the clock", () => {
    const { container } = render(
      <SetupView
        session={SESSION}
        devices={DEVICES}
        selectedDevice="hw:usb"
        stationConfig={STATION}
        audioLocked={false}
        view="setup"
        onChangeView={vi.fn()}
        onDeviceChange={vi.fn()}
        onRefreshDevices={vi.fn()}
        onSessionChange={vi.fn()}
        onSignOut={vi.fn()}
      />,
    );
    expect([...container.querySelectorAll(".bv-section__title")].map((title) => title.textContent)).toEqual([
      "Audio",
      "Recording",
      "Stream",
      "Account",
    ]);
    expect(container.querySelector(".bv-preview")!.textContent).toBe("night-owl_2025-03-01_23-59-58.wav");
    expect(container.querySelector(".bv-savestate")).toBeNull();
    expect(container.querySelector(".bv-folder__path")!.getAttribute("title")).toBe("/home/op/Recordings");
    const accounts = [...container.querySelectorAll(".bv-account-row")].map((r) => r.textContent);
    expect(accounts).toEqual(["StationNight Owl Radio", "URLhttps://brivex.invalid/night-owl"]);
  });

  it("builds the preview's station part from the name when the slug is empty", () => {
    mountSetup({ station: { ...STATION, slug: "", name: "Night  Owl Radio" } });
    expect(screen.getByText(/\.wav$/).textContent).toBe("night-owl-radio_2025-03-01_23-59-58.wav");
  });

  it.each([
    ["hw:usb", ["1 / 2", "3 / 4", "5 / 6", "7 / 8"]],
    ["hw:odd", ["1 / 2"]],
    ["hw:pch", null],
    ["hw:gone", null],
  ])("device %s offers the channel pairs %j", (device, pairs) => {
    mountSetup({ device });
    if (pairs === null) {
      expect(screen.queryByText("Input Channels")).toBeNull();
      return;
    }
    fireEvent.click(screen.getByRole("button", { name: "Input Channels" }));
    expect(screen.getAllByRole("option").map((option) => option.textContent)).toEqual(pairs);
  });

  it("sets both channels of the chosen pair and saves the session with the selected device", async () => {
    const harness = mountSetup({ device: "hw:usb" });
    choose("Input Channels", "5 / 6");
    expect(harness.onSessionChange).toHaveBeenCalledExactlyOnceWith({ ...SESSION, channel_l: 4, channel_r: 5 });
    await advance(799);
    expect(saves()).toHaveLength(0);
    await advance(1);
    expect(saves()).toEqual([
      ["save_session_cmd", { config: { ...SESSION, channel_l: 4, channel_r: 5, device_id: "hw:usb" } }],
    ]);
  });

  it.each([
    ["Channels", "Mono", { channels: "mono" }],
    ["Sample Rate", "44.1 kHz", { sample_rate: 44100 }],
    ["Buffer", "25 ms", { buffer_ms: 25 }],
    ["Filename", "{date}_{time}_{station}", { filename_pattern: "{date}_{time}_{station}" }],
  ] as [string, string, Partial<SessionConfig>][])("%s → %s changes only %j", (select, option, edit) => {
    const harness = mountSetup();
    choose(select, option);
    expect(harness.onSessionChange).toHaveBeenCalledExactlyOnceWith({ ...SESSION, ...edit });
  });

  it("shows a value no option offers as its raw text", () => {
    mountSetup({ session: { sample_rate: 96000 } });
    expect(screen.getByRole("button", { name: "Sample Rate" }).textContent).toBe("96000");
  });

  it("hands a device choice and a rescan to the console, and saves after a device change alone", async () => {
    const harness = mountSetup();
    choose("Input Device", "Built-in");
    expect(harness.onDeviceChange).toHaveBeenCalledExactlyOnceWith("hw:pch");
    expect(harness.onSessionChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Rescan" }));
    expect(harness.onRefreshDevices).toHaveBeenCalledTimes(1);
    await advance(800);
    expect(saves()).toEqual([["save_session_cmd", { config: { ...SESSION, device_id: "hw:pch" } }]]);
  });

  it("locks exactly the six audio controls while live, and says why", () => {
    const harness = mountSetup({ locked: true });
    expect(screen.getByText("Stop streaming and recording to change the audio device.").className).toBe(
      "bv-lock-note",
    );
    const disabled = screen
      .getAllByRole("button")
      .filter((button) => (button as HTMLButtonElement).disabled)
      .map((button) => button.getAttribute("aria-label") ?? button.textContent);
    expect(disabled).toEqual(["Input Device", "Rescan", "Input Channels", "Channels", "Sample Rate", "Buffer"]);
    expect((screen.getByLabelText("Split interval in minutes") as HTMLInputElement).disabled).toBe(false);
    harness.setLocked(false);
    expect(screen.queryByText("Stop streaming and recording to change the audio device.")).toBeNull();
    expect(screen.getAllByRole("button").filter((button) => (button as HTMLButtonElement).disabled)).toEqual([]);
  });

  it("saves the pattern, split and listener-count changes made while live", async () => {
    const harness = mountSetup({ locked: true });
    choose("Filename", "{station}_{date}_{time}");
    fireEvent.click(screen.getByRole("button", { name: "Listener Count While Live" }));
    fireEvent.change(screen.getByLabelText("Split interval in minutes"), { target: { value: "15" } });
    await advance(800);
    expect(saves()).toHaveLength(1);
    expect(saves()[0][1]).toEqual({
      config: {
        ...SESSION,
        filename_pattern: "{station}_{date}_{time}",
        show_listener_count: true,
        split_interval_mins: 15,
        device_id: "hw:usb",
      },
    });
    expect(harness.session().split_interval_mins).toBe(15);
  });

  it("stores 60 for an emptied split field but lets the operator type on", () => {
    const harness = mountSetup();
    const field = screen.getByLabelText("Split interval in minutes") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "" } });
    expect(harness.session().split_interval_mins).toBe(60);
    expect(field.value).toBe("");
    fireEvent.change(field, { target: { value: "15" } });
    expect(harness.session().split_interval_mins).toBe(15);
    fireEvent.change(field, { target: { value: "900" } });
    expect(harness.session().split_interval_mins).toBe(480);
    fireEvent.blur(field);
    expect(field.value).toBe("480");
  });

  it("hides the interval while splitting is off, and the toggle turns it on", () => {
    const harness = mountSetup({ session: { split_enabled: false } });
    expect(screen.queryByLabelText("Split interval in minutes")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Split Files" }));
    expect(harness.session().split_enabled).toBe(true);
    expect(screen.getByLabelText("Split interval in minutes")).toBeTruthy();
  });

  it.each([
    ["a chosen folder is stored", "/media/show", "/media/show", null],
    ["a cancelled chooser changes nothing", null, "/home/op/Recordings", null],
  ])("Browse: %s", async (_, answer, folder, error) => {
    const harness = mountSetup();
    invokeMock.mockResolvedValueOnce(answer);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Browse" })));
    expect(invokeMock).toHaveBeenCalledWith("pick_folder");
    expect(harness.session().recording_folder).toBe(folder);
    expect(harness.onSessionChange).toHaveBeenCalledTimes(answer === null ? 0 : 1);
    expect(document.querySelector(".bv-settings__err")?.textContent ?? null).toBe(error);
  });

  it("shows a failed chooser and a failed save in the error line until a save succeeds", async () => {
    mountSetup({ session: { recording_folder: "" } });
    expect(screen.getByText("No folder selected").className).toBe("bv-folder__path");
    invokeMock.mockRejectedValueOnce(new Error("No display for the folder chooser"));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Browse" })));
    expect(document.querySelector(".bv-settings__err")!.textContent).toBe("No display for the folder chooser");

    invokeMock.mockRejectedValueOnce(new Error("Failed to write config: Permission denied (os error 13)"));
    choose("Buffer", "10 ms");
    await advance(800);
    expect(document.querySelector(".bv-settings__err")!.textContent).toBe(
      "Failed to write config: Permission denied (os error 13)",
    );

    choose("Buffer", "20 ms");
    await advance(800);
    expect(saves()).toHaveLength(2);
    expect(document.querySelector(".bv-settings__err")).toBeNull();
  });

  it("saves a change at once when the tab closes within 800 ms", async () => {
    const harness = mountSetup();
    fireEvent.click(screen.getByRole("button", { name: "Listener Count While Live" }));
    await advance(300);
    harness.unmount();
    expect(saves()).toEqual([
      ["save_session_cmd", { config: { ...SESSION, show_listener_count: true, device_id: "hw:usb" } }],
    ]);
  });

  it("routes the tab strip, the close button and sign-out", () => {
    const harness = mountSetup();
    fireEvent.click(screen.getByRole("tab", { name: "Station" }));
    fireEvent.click(screen.getByTitle("Close settings"));
    expect(harness.onChangeView.mock.calls).toEqual([["station"], ["broadcast"]]);
    const signOut = screen.getByRole("button", { name: "Sign out" });
    expect(signOut.className).toBe("bv-btn bv-btn--danger");
    fireEvent.click(signOut);
    expect(harness.onSignOut).toHaveBeenCalledTimes(1);
  });
});
