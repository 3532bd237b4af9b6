import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./theme";
import { AboutView } from "./app/AboutView";
import { AppRoot } from "./app/AppRoot";

// The choice is made once; a later change of the hash does nothing.
const showAbout = window.location.hash === "#about";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(<StrictMode>{showAbout ? <AboutView /> : <AppRoot />}</StrictMode>);
}
