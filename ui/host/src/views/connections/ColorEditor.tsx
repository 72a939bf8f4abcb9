// A colour picker with a text field beside it. Only a full "#rrggbb" code is
// passed on; any other edit of the text is dropped, so the field keeps showing
// the current colour.
import { themeVars } from "../../theme/themes";
import { HEX_COLOR } from "./connectionRules";

export interface ColorEditorProps {
  label: string;
  /** The stored colour, or nothing to show the default. */
  value: string | undefined;
  defaultValue: string;
  onChange: (value: string) => void;
}

export function ColorEditor({ label, value, defaultValue, onChange }: ColorEditorProps) {
  const shown = value ?? defaultValue;
  const take = (text: string) => {
    if (HEX_COLOR.test(text)) onChange(text);
  };
  return (
    <div className="flex items-center gap-1 text-xs">
      <span>{label}</span>
      <input
        type="color"
        title={label}
        value={HEX_COLOR.test(shown) ? shown : defaultValue}
        onChange={(e) => take(e.target.value)}
        className="h-6 w-8 cursor-pointer border-0 bg-transparent p-0"
      />
      <input
        type="text"
        aria-label={label}
        maxLength={7}
        placeholder={defaultValue}
        value={shown}
        onChange={(e) => take(e.target.value)}
        className="w-20 rounded px-1 font-mono"
        style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
      />
    </div>
  );
}
