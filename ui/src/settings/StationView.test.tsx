import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { patchStation, putLogoUpload, requestLogoUpload } from "../api/client";
import type { StationConfig } from "../api/types";
import { webDomain } from "../config";
import { invoke } from "../native/invoke";
import { prepareLogoImage } from "./station/logoImage";
import { StationView } from "./StationView";

vi.mock("../native/invoke", () => ({ invoke: vi.fn(async () => null), listen: vi.fn() }));
vi.mock("../api/client", () => ({ patchStation: vi.fn(), requestLogoUpload: vi.fn(), putLogoUpload: vi.fn() }));
vi.mock("./station/logoImage", async (original) => ({
  ...(await original<typeof import("./station/logoImage")>()),
  prepareLogoImage: vi.fn(),
}));
const patchMock = vi.mocked(patchStation);
const ticketMock = vi.mocked(requestLogoUpload);
const putMock = vi.mocked(putLogoUpload);
const prepareMock = vi.mocked(prepareLogoImage);

const STATION: StationConfig = {
  name: "Night Owl Radio",
  slug: "night-owl",
  stream_url: "https://stream.invalid/night-owl",
  description: "Late-night jazz",
  theme: { bg: "#000000", accent: "#ff0000", text: "#ffffff" },
  logoUploadEnabled: true,
};

/** Mounts the tab under a parent that holds the profile, as the application root does. */
function mountStation(station: StationConfig = STATION) {
  const updates: StationConfig[] = [];
  let close: () => void = () => undefined;
  function Parent() {
    const [profile, setProfile] = useState(station);
    const [open, setOpen] = useState(true);
    close = () => setOpen(false);
    if (!open) return null;
    return (
      <StationView
        token="tok"
        stationConfig={profile}
        view="station"
        onChangeView={vi.fn()}
        onStationUpdate={(next) => {
          updates.push(next);
          setProfile(next);
        }}
      />
    );
  }
  render(<Parent />);
  return { updates, close: () => act(() => close()) };
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const chooseFile = (file: File) => {
  const picker = screen.getByLabelText("Logo file") as HTMLInputElement;
  Object.defineProperty(picker, "files", { value: [file], configurable: true });
  fireEvent.change(picker);
};

beforeEach(() => {
  vi.useFakeTimers();
  patchMock.mockReset().mockResolvedValue(undefined);
  ticketMock.mockReset();
  putMock.mockReset();
  prepareMock.mockReset();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("StationView autosave", () => {
  it("saves the trimmed description and the whole theme 800 ms after the last edit", async () => {
    const { updates } = mountStation();
    type("Description", "  Jazz till dawn ");
    await advance(500);
    type("Accent colour", "C8FF65");
    await advance(799);
    expect(patchMock).not.toHaveBeenCalled();
    await advance(1);
    expect(patchMock).toHaveBeenCalledTimes(1);
    expect(patchMock).toHaveBeenCalledWith("tok", {
      description: "Jazz till dawn",
      theme: { bg: "#000000", accent: "#c8ff65", text: "#ffffff" },
    });
    expect(updates.at(-1)).toEqual({ ...STATION, description: "Jazz till dawn", theme: { bg: "#000000", accent: "#c8ff65", text: "#ffffff" } });
    expect(screen.getByText("Saved ✓")).toBeTruthy();
    // The preview shows the description as typed.
    expect(document.querySelector(".bv-theme-preview__desc")?.textContent).toBe("  Jazz till dawn ");
  });

  it("leaves a cleared description out of the body and out of the profile", async () => {
    const { updates } = mountStation();
    type("Description", "   ");
    await advance(800);
    const body = patchMock.mock.calls[0][1];
    expect(body).not.toHaveProperty("description");
    expect(body.theme).toEqual(STATION.theme);
    expect(updates.at(-1)).not.toHaveProperty("description");
    expect(document.querySelector(".bv-theme-preview__desc")).toBeNull();
  });

  it("stores an unfinished colour as typed and shows the default in its picker", async () => {
    mountStation({ ...STATION, theme: undefined });
    const hex = screen.getByLabelText("Background colour") as HTMLInputElement;
    const picker = screen.getByLabelText("Background colour picker") as HTMLInputElement;
    expect([hex.value, picker.value]).toEqual(["#121212", "#121212"]);
    type("Background colour", "abc");
    expect(hex.value).toBe("#abc");
    expect(picker.value).toBe("#121212");
    fireEvent.input(picker, { target: { value: "#336699" } });
    expect(hex.value).toBe("#336699");
    await advance(800);
    expect(patchMock.mock.calls.at(-1)?.[1].theme).toEqual({ bg: "#336699", accent: "#c8ff65", text: "#ececec" });
  });

  it("shows a failed save in the error line until the next save, which the next edit starts", async () => {
    patchMock.mockRejectedValueOnce(new Error("Theme colours must be hex"));
    const { updates } = mountStation();
    type("Text colour", "#fff");
    await advance(800);
    expect(screen.getByText("Save failed")).toBeTruthy();
    expect(document.querySelector(".bv-settings__err")?.textContent).toBe("Theme colours must be hex");
    expect(updates).toEqual([]);
    type("Text colour", "#ffeedd");
    await advance(800);
    expect(patchMock).toHaveBeenCalledTimes(2);
    expect(document.querySelector(".bv-settings__err")).toBeNull();
    expect(updates.at(-1)?.theme?.text).toBe("#ffeedd");
  });

  it("stores the logo size as a whole number and saves it", async () => {
    mountStation({ ...STATION, theme: { ...STATION.theme!, logoUrl: "https://cdn.invalid/a.webp" } });
    const slider = screen.getByLabelText("Logo size") as HTMLInputElement;
    expect([slider.min, slider.max, slider.step, slider.value]).toEqual(["96", "240", "4", "240"]);
    fireEvent.change(slider, { target: { value: "160" } });
    await advance(800);
    expect(patchMock.mock.calls.at(-1)?.[1].theme?.logoSize).toBe(160);
    expect((document.querySelector(".bv-theme-preview__logo") as HTMLImageElement).style.maxWidth).toBe("160px");
  });

  it("saves a pending edit at once when the tab closes", async () => {
    const { close } = mountStation();
    type("Description", "Soon");
    await advance(300);
    close();
    expect(patchMock).toHaveBeenCalledWith("tok", { description: "Soon", theme: STATION.theme });
  });
});

describe("StationView logo", () => {
  const image = new Blob([new Uint8Array(1234)], { type: "image/webp" });
  const ticket = { uploadUrl: "https://up.invalid/put/1", publicUrl: "https://cdn.invalid/logo-1.webp", headers: { "Content-Type": "image/webp", "x-amz-acl": "public-read" } };

  it("prepares, uploads with the ticket, saves the theme with the logo at once, and saves again 800 ms later", async () => {
    let finishPut: (ok: boolean) => void = () => undefined;
    prepareMock.mockResolvedValue({ blob: image, contentType: "image/webp" });
    ticketMock.mockResolvedValue(ticket);
    putMock.mockReturnValue(new Promise((resolve) => (finishPut = resolve)));
    const { updates } = mountStation();
    const file = new File(["x"], "logo.png", { type: "image/png" });
    chooseFile(file);
    await advance(0);
    expect((screen.getByLabelText("Logo file") as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("button", { name: "Uploading…" }).hasAttribute("disabled")).toBe(true);
    expect(prepareMock).toHaveBeenCalledWith(file);
    expect(ticketMock).toHaveBeenCalledWith("tok", "image/webp", 1234);
    expect(putMock).toHaveBeenCalledWith(ticket, image);
    expect(patchMock).not.toHaveBeenCalled();
    finishPut(true);
    await advance(0);
    const withLogo = { ...STATION.theme, logoUrl: ticket.publicUrl };
    expect(patchMock).toHaveBeenCalledWith("tok", { theme: withLogo });
    expect(updates.at(-1)).toEqual({ ...STATION, theme: withLogo });
    expect((document.querySelector(".bv-theme-preview__logo") as HTMLImageElement).src).toBe(ticket.publicUrl);
    expect(document.querySelector(".bv-theme-preview__name")).toBeNull();
    expect(screen.getByRole("button", { name: "Replace" }).hasAttribute("disabled")).toBe(false);
    expect(screen.getByRole("button", { name: "Remove" })).toBeTruthy();
    await advance(800);
    expect(patchMock).toHaveBeenCalledTimes(2);
    expect(patchMock).toHaveBeenLastCalledWith("tok", { description: "Late-night jazz", theme: withLogo });
  });

  it.each([
    ["an image problem", () => prepareMock.mockRejectedValue(new Error("That image is too large (max 15 MB).")), "That image is too large (max 15 MB)."],
    [
      "a refused upload",
      () => {
        prepareMock.mockResolvedValue({ blob: image, contentType: "image/webp" });
        ticketMock.mockResolvedValue(ticket);
        putMock.mockResolvedValue(false);
      },
      "Upload failed. Check the Space's CORS settings.",
    ],
    [
      "a service error",
      () => {
        prepareMock.mockResolvedValue({ blob: image, contentType: "image/webp" });
        ticketMock.mockRejectedValue(new Error("Logo storage is full"));
      },
      "Logo storage is full",
    ],
  ])("stops on %s with its message and leaves the theme as it was", async (_case, arrange, message) => {
    arrange();
    const { updates } = mountStation();
    chooseFile(new File(["x"], "logo.png", { type: "image/png" }));
    await advance(0);
    expect(screen.getByText(message).className).toBe("bv-settings__err");
    expect(screen.getByRole("button", { name: "Upload" }).hasAttribute("disabled")).toBe(false);
    await advance(800);
    expect(patchMock).not.toHaveBeenCalled();
    expect(updates).toEqual([]);
  });

  it("removes the logo: the theme is sent without logoUrl and the preview shows the name again", async () => {
    const theme = { ...STATION.theme!, logoUrl: "https://cdn.invalid/old.webp", logoSize: 120 };
    const { updates } = mountStation({ ...STATION, theme });
    expect(document.querySelector(".bv-theme-preview__name")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    await advance(0);
    const body = patchMock.mock.calls[0][1];
    expect(body).toEqual({ theme: { bg: "#000000", accent: "#ff0000", text: "#ffffff", logoSize: 120 } });
    expect(body.theme).not.toHaveProperty("logoUrl");
    expect(updates.at(-1)?.theme).not.toHaveProperty("logoUrl");
    expect(document.querySelector(".bv-theme-preview__name")?.textContent).toBe("Night Owl Radio");
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
    expect(screen.queryByLabelText("Logo size")).toBeNull();
  });

  it("offers no upload when the profile does not enable it", () => {
    mountStation({ ...STATION, logoUploadEnabled: false });
    expect(screen.getByText("Logo upload isn’t available yet (image storage not configured).")).toBeTruthy();
    expect(screen.queryByLabelText("Logo file")).toBeNull();
    expect(screen.queryByRole("button", { name: "Upload" })).toBeNull();
  });
});

describe("StationView listener page", () => {
  it.each([
    ["night-owl", "https://night-owl."],
    ["evil.example#", null],
    ["evil.example:8443", null],
  ])("offers the page for slug %j only when it is one label", (slug, url) => {
    vi.mocked(invoke).mockClear();
    mountStation({ ...STATION, slug });
    const row = screen.queryByText("Your Page");
    expect(screen.getByLabelText("Description")).toBeTruthy();
    if (url === null) {
      expect(row).toBeNull();
      return;
    }
    fireEvent.click(row!.parentElement!.querySelector("button")!);
    expect(vi.mocked(invoke).mock.calls).toEqual([["plugin:opener|open_url", { url: `${url}${webDomain}` }]]);
  });
});
