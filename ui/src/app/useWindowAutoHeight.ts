import { useEffect, useRef } from "react";
import { invoke } from "../native/invoke";

export const WINDOW_WIDTH = 420;

/** Keeps the window 420 logical pixels wide and as tall as the content of #root. */
export function useWindowAutoHeight(): void {
  const lastHeight = useRef(0);

  useEffect(() => {
    const root = document.getElementById("root");
    if (!root) return;
    const measure = () => {
      const height = Math.ceil(root.getBoundingClientRect().height);
      if (height <= 0 || height === lastHeight.current) return;
      lastHeight.current = height;
      invoke("plugin:window|set_size", { width: WINDOW_WIDTH, height }).catch(() => undefined);
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(root);
    return () => observer.disconnect();
  }, []);
}
