import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    setupFiles: ["src/testSetup.ts"],
    // CTest runs these beside the window tests; a loaded machine must not turn slow into failed.
    testTimeout: 30_000,
  },
});
