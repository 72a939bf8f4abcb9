// A secret text field: hidden as a password unless the card shows its
// secrets, with an eye button at its right end that the tab key skips.
import { themeVars } from "../../theme/themes";

export interface SecretInputProps {
  label: string;
  value: string;
  visible: boolean;
  onChange: (value: string) => void;
  onBlur: () => void;
  onToggleVisible: () => void;
}

export function SecretInput({ label, value, visible, onChange, onBlur, onToggleVisible }: SecretInputProps) {
  return (
    <label className="block text-xs">
      <span>{label}</span>
      <span className="relative block">
        <input
          type={visible ? "text" : "password"}
          aria-label={label}
          value={value}
          autoComplete="off"
          onChange={(e) => onChange(e.target.value)}
          onBlur={onBlur}
          className="w-full rounded px-2 py-1 pr-8"
          style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
        />
        <button
          type="button"
          tabIndex={-1}
          aria-pressed={visible}
          data-secret-toggle=""
          onClick={(e) => {
            e.stopPropagation();
            onToggleVisible();
          }}
          className="absolute top-1/2 right-1 -translate-y-1/2 px-1"
        >
          <EyeIcon crossed={!visible} />
        </button>
      </span>
    </label>
  );
}

function EyeIcon({ crossed }: { crossed: boolean }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M1 12s4-7 11-7 11 7 11 7-4 7-11 7S1 12 1 12z" />
      <circle cx="12" cy="12" r="3" />
      {crossed && <line x1="3" y1="3" x2="21" y2="21" />}
    </svg>
  );
}
