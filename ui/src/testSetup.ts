// Vitest runs without globals here, so Testing Library cannot register its own cleanup:
// unmount every rendered tree after each test so no test sees another's screen or timers.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
});
