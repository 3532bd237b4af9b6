import { useEffect, useState, type MouseEvent } from "react";
import { siteUrl } from "../config";
import { invoke } from "../native/invoke";
import { checkForUpdates } from "./updates";

function openUrl(url: string) {
  invoke("plugin:opener|open_url", { url }).catch(() => undefined);
}

function onAboutMouseDown(event: MouseEvent<HTMLDivElement>) {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest("button")) return;
  invoke("plugin:window|start_dragging").catch(() => undefined);
}

export function AboutView() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let current = true;
    invoke<string>("plugin:app|version")
      .then((answer) => {
        if (current) setVersion(answer);
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  return (
    <div className="bv-about" onMouseDown={onAboutMouseDown}>
      <div className="bv-about__name">briVex</div>
      {/* A no-break space holds the line's height until the version is known. */}
      <div className="bv-about__version">{version === null ? "\u00a0" : `Version ${version}`}</div>
      <div className="bv-about__actions">
        <button type="button" onClick={() => void checkForUpdates()}>
          Check for Updates
        </button>
        <button type="button" onClick={() => openUrl(`${siteUrl}/help`)}>
          Help
        </button>
        <button type="button" onClick={() => openUrl(siteUrl)}>
          Website
        </button>
      </div>
    </div>
  );
}
