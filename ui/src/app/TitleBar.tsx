import type { MouseEvent, ReactNode } from "react";
import { invoke } from "../native/invoke";

// Presses on controls belong to the controls, not to the window.
const INTERACTIVE = "button, input, select, a";

const isMac = typeof navigator !== "undefined" && navigator.userAgent.includes("Mac");

function onTitleBarMouseDown(event: MouseEvent<HTMLDivElement>) {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
  // The first press of a double click has already begun a move; the second toggles maximising.
  const command = event.detail === 2 ? "plugin:window|toggle_maximize" : "plugin:window|start_dragging";
  invoke(command).catch(() => undefined);
}

export function TitleBar({ buttons }: { buttons?: ReactNode }) {
  return (
    <div className="bv-cell bv-titlebar" onMouseDown={onTitleBarMouseDown}>
      {isMac ? <div className="bv-titlebar__inset" /> : <div />}
      <div className="bv-wordmark">briVex</div>
      <div className="bv-titlebar__btns">{buttons}</div>
    </div>
  );
}
