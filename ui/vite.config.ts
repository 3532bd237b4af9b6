import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Font files under 4 KiB go into the style sheet as data: URLs; everything else becomes a
// separate asset of the embedded table.
export default defineConfig({
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 4096,
    modulePreload: false,
  },
});
