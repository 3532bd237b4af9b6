import type { LinePart } from "./outputStatus";

const WARN_STYLE = { color: "var(--bv-warn)" } as const;

/** A status line: plain text with bold parts. */
export function OutputLine({ parts }: { parts: readonly LinePart[] }) {
  return parts.map((part, i) =>
    typeof part === "string" ? (
      part
    ) : (
      <b key={i} className={part.className} style={part.warn ? WARN_STYLE : undefined}>
        {part.bold}
      </b>
    ),
  );
}
