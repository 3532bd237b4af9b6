// Checks the style sheet's text for what a browser forgives silently: a mistyped token, a face in
// the wrong order or with a wrong range, a class the markup uses but the sheet never defines.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const sheetPath = join(import.meta.dirname, "theme.css");
const uiRoot = join(import.meta.dirname, "..", "..");

interface Block {
  prelude: string;
  body: string;
}

/** Splits CSS text into its top-level blocks; an at-rule's nested blocks stay in its body. */
function topLevelBlocks(css: string): Block[] {
  const text = css.replace(/\/\*[\s\S]*?\*\//g, "");
  const blocks: Block[] = [];
  let start = 0;
  let depth = 0;
  let open = -1;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "{") {
      if (depth === 0) open = i;
      depth++;
    } else if (text[i] === "}") {
      depth--;
      if (depth < 0) throw new Error(`unbalanced "}" at ${i}`);
      if (depth === 0) {
        blocks.push({ prelude: text.slice(start, open).trim(), body: text.slice(open + 1, i) });
        start = i + 1;
      }
    }
  }
  if (depth !== 0 || text.slice(start).trim() !== "") throw new Error("unterminated block");
  return blocks;
}

/** The declarations of a flat block, in order, with white-space runs collapsed. */
function declarations(body: string): [string, string][] {
  return body
    .split(";")
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .map((part) => {
      const colon = part.indexOf(":");
      if (colon < 0) throw new Error(`not a declaration: ${part}`);
      return [part.slice(0, colon).trim(), part.slice(colon + 1).trim().replace(/\s+/g, " ")];
    });
}

function declarationMap(body: string): Map<string, string> {
  const map = new Map<string, string>();
  for (const [name, value] of declarations(body)) {
    if (map.has(name)) throw new Error(`${name} declared twice`);
    map.set(name, value);
  }
  return map;
}

const css = readFileSync(sheetPath, "utf8");
const blocks = topLevelBlocks(css);
const styleRules = blocks.filter((block) => !block.prelude.startsWith("@"));

function rule(selector: string): Map<string, string> {
  const found = styleRules.filter((block) =>
    block.prelude.split(",").some((part) => part.trim() === selector),
  );
  if (found.length === 0) throw new Error(`no rule for ${selector}`);
  return new Map(found.flatMap((block) => [...declarationMap(block.body)]));
}

const tokens: [string, string][] = [
  ["--bv-bg", "#121212"],
  ["--bv-cell", "#1b1b1b"],
  ["--bv-cell-2", "#292929"],
  ["--bv-cell-hover", "#353533"],
  ["--bv-panel", "var(--bv-cell)"],
  ["--bv-panel-2", "var(--bv-cell-2)"],
  ["--bv-border", "#2a2a2a"],
  ["--bv-display-bg", "#0e0e0e"],
  ["--bv-display-border", "#232323"],
  ["--bv-text", "#ececec"],
  ["--bv-muted", "#a6a6a4"],
  ["--bv-faint", "#7a7a78"],
  ["--bv-mono", '"Geist Mono", ui-monospace, SFMono-Regular, Menlo, monospace'],
  ["--bv-sans", '"Geist", system-ui, -apple-system, "Segoe UI", sans-serif'],
  ["--bv-label-tracking", ".1em"],
  ["--bv-accent", "#c8ff65"],
  ["--bv-stream", "#4d8dfa"],
  ["--bv-record", "#fb8b24"],
  ["--bv-ok", "#46c66b"],
  ["--bv-warn", "#f2a53b"],
  ["--bv-err", "#f0433a"],
  ["--bv-meter-track", "#0e0e0e"],
  ["--bv-meter-fill", "#46c66b"],
  ["--bv-meter-warn", "#f2a53b"],
  ["--bv-meter-hot", "#f0433a"],
  ["--bv-meter-scale", "var(--bv-faint)"],
  ["--bv-radius", "0px"],
  ["--bv-radius-sm", "5px"],
  ["--bv-gap", "1px"],
  ["--bv-pad", "12px"],
  ["--bv-ctl-h", "30px"],
];

describe("custom properties", () => {
  const root = rule(":root");

  it("declares exactly the 31 theme tokens on the root", () => {
    expect(tokens).toHaveLength(31);
    expect([...root.keys()].sort()).toEqual(tokens.map(([name]) => name).sort());
  });

  it.each(tokens)("%s is %s", (name, value) => {
    expect(root.get(name)).toBe(value);
  });

  it("uses no property it does not declare (only --k comes from the markup, with a fallback)", () => {
    const used = new Set([...css.matchAll(/var\(\s*(--[\w-]+)/g)].map((match) => match[1]));
    const undeclared = [...used].filter((name) => !root.has(name) && name !== "--k");
    expect(undeclared).toEqual([]);
    for (const match of css.matchAll(/var\(\s*--k\b([^)]*)/g)) expect(match[1]).toMatch(/^,\s*var\(--bv-text/);
  });
});

// unicode-range per subset, in declaration order.
const subsets: [string, string][] = [
  ["cyrillic-ext", "U+0460-052F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F"],
  ["cyrillic", "U+0301, U+0400-045F, U+0490-0491, U+04B0-04B1, U+2116"],
  ["symbols2", "U+2000-2001, U+2004-2008, U+200A, U+23B8-23BD, U+2500-259F"],
  [
    "vietnamese",
    "U+0102-0103, U+0110-0111, U+0128-0129, U+0168-0169, U+01A0-01A1, U+01AF-01B0, U+0300-0301, " +
      "U+0303-0304, U+0308-0309, U+0323, U+0329, U+1EA0-1EF9, U+20AB",
  ],
  [
    "latin-ext",
    "U+0100-02BA, U+02BD-02C5, U+02C7-02CC, U+02CE-02D7, U+02DD-02FF, U+0304, U+0308, U+0329, " +
      "U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, " +
      "U+A720-A7FF",
  ],
  [
    "latin",
    "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+0304, U+0308, U+0329, " +
      "U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
  ],
];

const families = [
  { family: "Geist", pkg: "geist", weights: [300, 400, 500, 600, 700, 900], symbols: false },
  { family: "Geist Mono", pkg: "geist-mono", weights: [400, 500], symbols: true },
];

const expectedFaces = families.flatMap(({ family, pkg, weights, symbols }) =>
  weights.flatMap((weight) =>
    subsets
      .filter(([subset]) => symbols || subset !== "symbols2")
      .map(([subset, range]) => ({ family, pkg, weight, subset, range })),
  ),
);

const faces = blocks.filter((block) => block.prelude === "@font-face").map((block) => declarationMap(block.body));

describe("font faces", () => {
  it("declares 30 faces of Geist and 12 of Geist Mono, weight by weight, subsets in order", () => {
    expect(expectedFaces).toHaveLength(42);
    expect(faces.map((face) => `${face.get("font-family")} ${face.get("font-weight")}`)).toEqual(
      expectedFaces.map(({ family, weight }) => `"${family}" ${weight}`),
    );
  });

  it.each(expectedFaces.map((face, index) => [index, face.pkg, face.subset, face.weight, face] as const))(
    "face %i: %s %s %i",
    (index, pkg, subset, weight, expected) => {
      const face = faces[index];
      const file = `${pkg}-${subset}-${weight}-normal`;
      expect(face.get("font-style")).toBe("normal");
      expect(face.get("font-display")).toBe("swap");
      expect(face.get("unicode-range")).toBe(expected.range);
      // woff2 first, woff as the fallback.
      expect(face.get("src")).toBe(
        `url("@fontsource/${pkg}/files/${file}.woff2") format("woff2"), ` +
          `url("@fontsource/${pkg}/files/${file}.woff") format("woff")`,
      );
    },
  );

  it("names only font files the packages ship", () => {
    const missing = [...css.matchAll(/url\("(@fontsource\/[^"]+)"\)/g)]
      .map((match) => match[1])
      .filter((file) => !existsSync(join(uiRoot, "node_modules", file)));
    expect(missing).toEqual([]);
  });
});

// Every class the interface's markup uses, by block.
const classes = [
  "bv-app bv-app--fill bv-cell bv-label bv-label--faint",
  "bv-titlebar bv-titlebar__inset bv-titlebar__btns bv-wordmark bv-icon-btn",
  "bv-menu bv-menu__item",
  "bv-station-row bv-station-row__text bv-station-row__status bv-station-name bv-station-url",
  "bv-tag bv-tag--live bv-tag--warn bv-tag--offline",
  "bv-clock-cell bv-clock bv-clock--live bv-clock-sub bv-c-stream bv-c-record bv-c-warn",
  "bv-meters-cell bv-hmeter bv-hmeter__row bv-hmeter__label bv-hmeter__track bv-hmeter__cover",
  "bv-hmeter__peak bv-hmeter__peak--clip bv-hmeter__scale",
  "bv-gain bv-gain__value bv-slider",
  "bv-out bv-out__left bv-out__name bv-out__info bv-out__keys",
  "bv-minikey bv-minikey--lit bv-golive bv-golive--live",
  "bv-foot bv-foot__text bv-device-name bv-path",
  "bv-loading bv-loading__wordmark bv-loading__spinner bv-loading__text",
  "bv-error bv-error__dismiss",
  "bv-log bv-log__entry bv-log__time bv-log__msg--info bv-log__msg--warn bv-log__msg--error",
  "bv-settings bv-settings__inner bv-settings__header bv-settings__header--tabs bv-settings__err",
  "bv-settings__scroll bv-tabs bv-tab bv-tab--on",
  "bv-savestate bv-savestate--saving bv-savestate--saved bv-savestate--error",
  "bv-section bv-section__title bv-section__note bv-field bv-field--row bv-field__ctl bv-lock-note",
  "bv-input bv-number bv-folder__path bv-inline__muted bv-preview",
  "bv-sel bv-sel__btn bv-sel__btn--open bv-sel__label bv-sel__chev bv-sel__menu bv-sel__opt bv-sel__opt--sel",
  "bv-toggle bv-toggle--on bv-toggle__thumb",
  "bv-account-row bv-account-row__label bv-account-row__value",
  "bv-btn bv-btn--danger bv-ghost-btn bv-ghost-btn--danger",
  "bv-theme-preview bv-theme-preview--pinned bv-theme-preview__page bv-theme-preview__page--compact",
  "bv-theme-preview__badge bv-theme-preview__head bv-theme-preview__logo bv-theme-preview__name",
  "bv-theme-preview__desc bv-theme-preview__play bv-swatch-row bv-hex bv-color",
  "bv-sched-day bv-sched-day__datewrap bv-sched-day__dow bv-sched-day__date",
  "bv-sched-show bv-sched-show__name bv-sched-show__time bv-sched-show__del bv-sched-add bv-sched-add--day",
  "bv-login-hero bv-login-field bv-otp bv-otp--error bv-login-meta bv-login-countdown bv-login-error",
  "bv-login-key bv-login-links bv-login-ghost",
  "bv-about bv-about__name bv-about__version bv-about__actions",
].flatMap((line) => line.split(" "));

describe("component classes", () => {
  const defined = new Set(styleRules.flatMap((block) => [...block.prelude.matchAll(/\.(bv-[\w-]+)/g)].map((m) => m[1])));

  it("defines every class of the interface and no other", () => {
    expect(new Set(classes).size).toBe(145);
    expect(classes.filter((name) => !defined.has(name))).toEqual([]);
    expect([...defined].filter((name) => !classes.includes(name))).toEqual([]);
  });

  it("lights an output key in its --k colour, else in the text colour", () => {
    expect(rule(".bv-minikey--lit").get("background")).toBe("var(--k, var(--bv-text))");
    expect(rule(".bv-minikey--lit").get("color")).toBe("var(--bv-bg)");
  });

  it("keeps the save-state label laid out: a state changes only its opacity and colour", () => {
    const base = rule(".bv-savestate");
    expect(base.get("opacity")).toBe("0");
    expect(base.get("transition")).toBe("opacity .25s");
    expect(base.get("display")).toBeUndefined();
    const states: [string, string | undefined][] = [
      [".bv-savestate--saving", undefined],
      [".bv-savestate--saved", "var(--bv-ok)"],
      [".bv-savestate--error", "var(--bv-err)"],
    ];
    for (const [selector, colour] of states) {
      const declared = rule(selector);
      expect([...declared.keys()].every((name) => name === "opacity" || name === "color"), selector).toBe(true);
      expect(declared.get("opacity"), selector).toBe("1");
      expect(declared.get("color"), selector).toBe(colour);
    }
  });

  it("spins the loading spinner once per .9 s with the one key-frame set", () => {
    const keyframes = blocks.filter((block) => block.prelude.startsWith("@keyframes"));
    expect(keyframes.map((block) => block.prelude)).toEqual(["@keyframes bv-spin"]);
    expect(keyframes[0].body.replace(/\s+/g, " ")).toContain("transform: rotate(360deg)");
    expect(rule(".bv-loading__spinner").get("animation")).toBe("bv-spin .9s linear infinite");
  });

  it("sizes the preview's play symbol, the text in its disc, at 30px", () => {
    const play = rule(".bv-theme-preview__play");
    expect([play.get("width"), play.get("height"), play.get("border-radius")]).toEqual(["96px", "96px", "50%"]);
    expect(play.get("font-size")).toBe("30px");
    // Nothing else sizes that symbol: the disc holds no vector image.
    expect(styleRules.filter((block) => block.prelude.includes(".bv-theme-preview__play ")).map((block) => block.prelude)).toEqual([]);
  });

  it("paints the meter zones with hard edges at 66 % and 87 %", () => {
    const image = rule(".bv-hmeter__track").get("background-image") ?? "";
    const stops = [...image.matchAll(/var\((--[\w-]+)\) (\d+)%/g)].map((m) => `${m[1]} ${m[2]}`);
    expect(stops).toEqual([
      "--bv-meter-fill 0",
      "--bv-meter-fill 66",
      "--bv-meter-warn 66",
      "--bv-meter-warn 87",
      "--bv-meter-hot 87",
      "--bv-meter-hot 100",
    ]);
  });
});
