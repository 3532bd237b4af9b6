export interface ToggleProps {
  checked: boolean;
  /** Called with the new state, the opposite of `checked`. */
  onChange: (checked: boolean) => void;
  /** Accessible name (the row's label text). */
  label?: string;
}

export function Toggle({ checked, onChange, label }: ToggleProps) {
  return (
    <button
      type="button"
      className={checked ? "bv-toggle bv-toggle--on" : "bv-toggle"}
      aria-pressed={checked}
      aria-label={label}
      onClick={() => onChange(!checked)}
    >
      <span className="bv-toggle__thumb" />
    </button>
  );
}
