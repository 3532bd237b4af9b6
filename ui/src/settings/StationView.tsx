import { ExternalLink } from "lucide-react";
import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { patchStation, putLogoUpload, requestLogoUpload } from "../api/client";
import type { StationConfig, StationTheme } from "../api/types";
import { listenerPageHost, listenerPageUrl } from "../station/listenerPage";
import { invoke } from "../native/invoke";
import { SettingsFrame } from "./SettingsFrame";
import { DEFAULT_THEME, normalizeColor, pickerColor, type ThemeColorKey } from "./station/colors";
import { ACCEPTED_LOGO_TYPES, prepareLogoImage } from "./station/logoImage";
import type { StationEditorProps } from "./types";
import { useAutosave } from "./useAutosave";

const LOGO_SIZE_MIN = 96;
const LOGO_SIZE_MAX = 240;
const LOGO_SIZE_STEP = 4;

const COLOR_ROWS: readonly { key: ThemeColorKey; label: string }[] = [
  { key: "bg", label: "Background" },
  { key: "accent", label: "Accent" },
  { key: "text", label: "Text" },
];

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function withoutLogo(theme: StationTheme): StationTheme {
  const rest = { ...theme };
  delete rest.logoUrl;
  return rest;
}

/** The settings tab for the station's public listener page: description, colours and logo. */
export function StationView({ token, stationConfig, view, onChangeView, onStationUpdate }: StationEditorProps) {
  // Taken from the profile when the tab opens; a profile refresh while it is open does not reset edits.
  const [description, setDescription] = useState(() => stationConfig.description ?? "");
  const [theme, setTheme] = useState<StationTheme>(() => ({ ...DEFAULT_THEME, ...stationConfig.theme }));
  const [saveError, setSaveError] = useState<string | null>(null);
  const [logoBusy, setLogoBusy] = useState(false);
  const [logoError, setLogoError] = useState<string | null>(null);
  const filePicker = useRef<HTMLInputElement>(null);

  // A logo upload spans several requests; when it ends it lays its change over the newest theme and
  // profile, not over the ones it started with.
  const latest = useRef({ theme, stationConfig });
  useEffect(() => {
    latest.current = { theme, stationConfig };
  });

  const saveState = useAutosave(JSON.stringify({ description, theme }), async () => {
    setSaveError(null);
    const trimmed = description.trim();
    const body = trimmed === "" ? { theme } : { description: trimmed, theme };
    try {
      await patchStation(token, body);
    } catch (failure) {
      setSaveError(errorText(failure));
      throw failure;
    }
    const updated: StationConfig = { ...stationConfig, ...body };
    if (trimmed === "") delete updated.description;
    onStationUpdate(updated);
  });

  /** Sends a theme whose logo changed at once, then keeps it here and in the profile. */
  const saveLogoTheme = async (logo: (theme: StationTheme) => StationTheme) => {
    const newTheme = logo(latest.current.theme);
    await patchStation(token, { theme: newTheme });
    setTheme((current) => logo(current));
    onStationUpdate({ ...latest.current.stationConfig, theme: newTheme });
  };

  const runLogoTask = async (task: () => Promise<void>) => {
    setLogoBusy(true);
    setLogoError(null);
    try {
      await task();
    } catch (failure) {
      setLogoError(errorText(failure));
    } finally {
      setLogoBusy(false);
    }
  };

  const chooseLogo = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Emptied at once, so choosing the same file again is a change too.
    event.target.value = "";
    if (!file) return;
    void runLogoTask(async () => {
      const { blob, contentType } = await prepareLogoImage(file);
      const ticket = await requestLogoUpload(token, contentType, blob.size);
      if (!(await putLogoUpload(ticket, blob))) throw new Error("Upload failed. Check the Space's CORS settings.");
      await saveLogoTheme((current) => ({ ...current, logoUrl: ticket.publicUrl }));
    });
  };

  const removeLogo = () => void runLogoTask(() => saveLogoTheme(withoutLogo));

  const listenerPage = listenerPageUrl(stationConfig.slug);
  const openListenerPage = (url: string) => () => {
    invoke("plugin:opener|open_url", { url }).catch(() => undefined);
  };

  const hasLogo = Boolean(theme.logoUrl);
  const logoSize = theme.logoSize ?? LOGO_SIZE_MAX;
  const background = theme.bg || DEFAULT_THEME.bg;
  const shownDescription = description.trim() !== "" ? description : null;

  return (
    <SettingsFrame view={view} onChangeView={onChangeView} saveState={saveState} error={saveError}>
      <div className="bv-theme-preview bv-theme-preview--pinned" style={{ background, color: theme.text }}>
        <div className="bv-theme-preview__page bv-theme-preview__page--compact">
          <span
            className="bv-theme-preview__badge"
            style={{ background: theme.accent, borderColor: theme.accent, color: background }}
          >
            On air
          </span>
          <div className="bv-theme-preview__head">
            {hasLogo ? (
              <img
                className="bv-theme-preview__logo"
                src={theme.logoUrl}
                alt=""
                style={{ maxWidth: logoSize, maxHeight: logoSize }}
              />
            ) : (
              <div className="bv-theme-preview__name">{stationConfig.name}</div>
            )}
            {shownDescription !== null && <div className="bv-theme-preview__desc">{shownDescription}</div>}
          </div>
          <div className="bv-theme-preview__play" style={{ background: theme.accent, color: background }}>
            ▶
          </div>
        </div>
      </div>

      <section className="bv-section">
        <h2 className="bv-section__title">Listener Page</h2>
        {listenerPage !== null && (
          <div className="bv-field bv-field--row">
            <span className="bv-label">Your Page</span>
            <button type="button" className="bv-ghost-btn" onClick={openListenerPage(listenerPage)}>
              {listenerPageHost(stationConfig.slug)}
              <ExternalLink size={10} strokeWidth={2} />
            </button>
          </div>
        )}
        <div className="bv-field">
          <label className="bv-label" htmlFor="bv-station-description">
            Description
          </label>
          <input
            id="bv-station-description"
            className="bv-input"
            type="text"
            placeholder="Grassroots radio from E8."
            value={description}
            onChange={(event) => setDescription(event.target.value)}
          />
        </div>
      </section>

      <section className="bv-section">
        <h2 className="bv-section__title">Logo</h2>
        {stationConfig.logoUploadEnabled === true ? (
          <>
            <div className="bv-field bv-field--row">
              <span className="bv-label">Logo</span>
              <div className="bv-field__ctl">
                <input
                  ref={filePicker}
                  type="file"
                  accept={ACCEPTED_LOGO_TYPES.join(",")}
                  hidden
                  aria-label="Logo file"
                  onChange={chooseLogo}
                />
                <button type="button" className="bv-ghost-btn" disabled={logoBusy} onClick={() => filePicker.current?.click()}>
                  {logoBusy ? "Uploading…" : hasLogo ? "Replace" : "Upload"}
                </button>
                {hasLogo && (
                  <button type="button" className="bv-ghost-btn bv-ghost-btn--danger" disabled={logoBusy} onClick={removeLogo}>
                    Remove
                  </button>
                )}
              </div>
            </div>
            {hasLogo && (
              <div className="bv-field bv-field--row">
                <span className="bv-label">Size</span>
                <input
                  className="bv-slider"
                  type="range"
                  aria-label="Logo size"
                  min={LOGO_SIZE_MIN}
                  max={LOGO_SIZE_MAX}
                  step={LOGO_SIZE_STEP}
                  style={{ maxWidth: 200 }}
                  value={logoSize}
                  onChange={(event) => setTheme((current) => ({ ...current, logoSize: Math.round(Number(event.target.value)) }))}
                />
              </div>
            )}
            <p className="bv-section__note">PNG, JPEG, WebP or SVG · resized automatically · max 1 MB.</p>
          </>
        ) : (
          <p className="bv-section__note">Logo upload isn’t available yet (image storage not configured).</p>
        )}
        {logoError && <div className="bv-settings__err">{logoError}</div>}
      </section>

      <section className="bv-section">
        <h2 className="bv-section__title">Theme</h2>
        {COLOR_ROWS.map(({ key, label }) => (
          <div className="bv-field bv-field--row" key={key}>
            <span className="bv-label">{label}</span>
            <div className="bv-swatch-row">
              <input
                className="bv-hex"
                type="text"
                aria-label={`${label} colour`}
                maxLength={7}
                spellCheck={false}
                value={(theme[key] ?? DEFAULT_THEME[key]).toLowerCase()}
                onChange={(event) => setTheme((current) => ({ ...current, [key]: normalizeColor(event.target.value) }))}
              />
              <input
                className="bv-color"
                type="color"
                aria-label={`${label} colour picker`}
                value={pickerColor(theme[key], key)}
                onChange={(event) => setTheme((current) => ({ ...current, [key]: event.target.value }))}
              />
            </div>
          </div>
        ))}
      </section>
    </SettingsFrame>
  );
}
