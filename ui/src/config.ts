// Build settings. CMake hands them to Vite as VITE_BRIVEX_* variables; a plain `npm run build`
// takes the defaults, which point at the local station service. Nothing changes them at run time.

declare global {
  interface ImportMetaEnv {
    readonly VITE_BRIVEX_API_BASE?: string;
    readonly VITE_BRIVEX_WEB_DOMAIN?: string;
    readonly VITE_BRIVEX_SITE_URL?: string;
  }
}

function setting(value: string | undefined, fallback: string): string {
  return value && value.trim() !== "" ? value.trim() : fallback;
}

/** The station service's API origin; request addresses are this followed by the path. */
export const apiBase = setting(import.meta.env.VITE_BRIVEX_API_BASE, "http://localhost:8787").replace(/\/+$/, "");

/** The domain under which each station's listener page is a sub-domain. */
export const webDomain = setting(import.meta.env.VITE_BRIVEX_WEB_DOMAIN, "brivex.invalid");

/** The maker's web site; its help page is at "/help". */
export const siteUrl = setting(import.meta.env.VITE_BRIVEX_SITE_URL, "https://brivex.invalid").replace(/\/+$/, "");

/** The production API's host (with any port); sign-ins against it use the plain file names. */
export const productionApiHost = "api.brivex.invalid";
