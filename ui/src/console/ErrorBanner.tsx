/** The one-line error banner under the station row. */
export function ErrorBanner({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div className="bv-error" role="alert">
      <span>{text}</span>
      <button type="button" className="bv-error__dismiss" onClick={onDismiss} aria-label="Dismiss">
        ×
      </button>
    </div>
  );
}
