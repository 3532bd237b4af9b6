import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser } },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
    },
  },
  {
    // Tests and tools that run under Node.
    files: ["e2e/**/*.{ts,js,mjs}", "**/*.test.{ts,tsx}", "vite.config.ts", "vitest.config.ts"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
