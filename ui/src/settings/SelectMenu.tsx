import { useEffect, useRef, useState } from "react";

export interface SelectOption {
  value: string;
  label: string;
}

export interface SelectMenuProps {
  /** The current value; shown as is when no option carries it. */
  value: string;
  /** The choices, listed in this order. */
  options: readonly SelectOption[];
  /** Called with the chosen option's `value`. */
  onChange: (value: string) => void;
  disabled?: boolean;
  /** Accessible name of the button and its list (the row's label text). */
  label?: string;
}

/** A drop-down drawn by the theme instead of the web view's native select. */
export function SelectMenu({ value, options, onChange, disabled = false, label }: SelectMenuProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const shown = open && !disabled;
  const current = options.find((option) => option.value === value);

  useEffect(() => {
    if (!shown) return;
    const onPress = (event: MouseEvent) => {
      if (!(event.target instanceof Node) || !root.current?.contains(event.target)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [shown]);

  return (
    <div className="bv-sel" ref={root}>
      <button
        type="button"
        className={shown ? "bv-sel__btn bv-sel__btn--open" : "bv-sel__btn"}
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={shown}
        aria-label={label}
        onClick={() => setOpen(!shown)}
      >
        <span className="bv-sel__label">{current ? current.label : value}</span>
        <svg
          className="bv-sel__chev"
          width="14"
          height="14"
          viewBox="0 0 24 24"
          fill="none"
          stroke="currentColor"
          strokeWidth="2.2"
          strokeLinecap="round"
          strokeLinejoin="round"
          aria-hidden="true"
        >
          <polyline points="6 9 12 15 18 9" />
        </svg>
      </button>
      {shown && (
        <div className="bv-sel__menu" role="listbox" aria-label={label}>
          {options.map((option) => {
            const selected = option.value === value;
            return (
              <button
                key={option.value}
                type="button"
                role="option"
                aria-selected={selected}
                className={selected ? "bv-sel__opt bv-sel__opt--sel" : "bv-sel__opt"}
                onClick={() => {
                  setOpen(false);
                  onChange(option.value);
                }}
              >
                {option.label}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
