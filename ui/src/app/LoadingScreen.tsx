import { TitleBar } from "./TitleBar";

export function LoadingScreen({ label = "Starting" }: { label?: string }) {
  return (
    <div className="bv-app bv-app--fill">
      <TitleBar />
      <div className="bv-cell bv-loading">
        <div className="bv-loading__wordmark" aria-hidden="true">
          briVex
        </div>
        <div className="bv-loading__spinner" aria-hidden="true" />
        <div className="bv-loading__text">{label}</div>
      </div>
    </div>
  );
}
