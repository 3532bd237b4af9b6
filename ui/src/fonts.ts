// The weights the theme uses: Geist 300-900 without 800, Geist Mono 400 and 500.
import "@fontsource/geist/300.css";
import "@fontsource/geist/400.css";
import "@fontsource/geist/500.css";
import "@fontsource/geist/600.css";
import "@fontsource/geist/700.css";
import "@fontsource/geist/900.css";
import "@fontsource/geist-mono/400.css";
import "@fontsource/geist-mono/500.css";
