// The URL field's own context menu (the web view's menu is off everywhere):
// select all, copy, cut and paste.
import { useTranslation } from "react-i18next";
import { themeVars } from "../../theme/themes";

export type UrlMenuAction = "selectAll" | "copy" | "cut" | "paste";
const ACTIONS: UrlMenuAction[] = ["selectAll", "copy", "cut", "paste"];

export interface UrlContextMenuProps {
  x: number;
  y: number;
  onAction: (action: UrlMenuAction) => void;
}

export function UrlContextMenu({ x, y, onAction }: UrlContextMenuProps) {
  const { t } = useTranslation();
  return (
    <div
      role="menu"
      className="fixed z-50 min-w-32 rounded py-1 text-sm shadow-lg"
      style={{ left: x, top: y, background: themeVars.bg_sidebar, border: themeVars.border_1px, color: themeVars.text_main }}
      onClick={(e) => e.stopPropagation()}
    >
      {ACTIONS.map((action) => (
        <button
          key={action}
          type="button"
          role="menuitem"
          onClick={() => onAction(action)}
          className="block w-full px-3 py-1 text-left hover:bg-[var(--theme-bg-input)]"
        >
          {t(`urlContextMenu.${action}`)}
        </button>
      ))}
    </div>
  );
}
