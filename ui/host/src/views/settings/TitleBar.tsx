// The page's own title bar in place of the system's: the window's title, a
// drag area and the minimise, maximise/restore and close buttons, painted in
// the theme's title bar colours.
import { useEffect, useState, type MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import { appWindow, errorText } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { themePresets, type ThemeColors } from "../../theme/themes";

export interface TitleBarProps {
  themeColors?: ThemeColors;
}

type ButtonId = "minimize" | "maximize" | "close";

function run(action: () => Promise<unknown>, failure: string): void {
  action().catch((e) => { logger.error(failure, { error: errorText(e) }); });
}

export function TitleBar({ themeColors }: TitleBarProps) {
  const { t } = useTranslation();
  const colors = themeColors ?? themePresets.dark;
  const [maximized, setMaximized] = useState(false);
  const [hovered, setHovered] = useState<ButtonId | null>(null);
  const [title, setTitle] = useState("Plenicast");

  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    (async () => {
      const [isMax, windowTitle] = await Promise.all([appWindow.isMaximized(), appWindow.title()]);
      if (!live) return;
      setMaximized(isMax === true);
      if (typeof windowTitle === "string" && windowTitle !== "") setTitle(windowTitle);
      stop = appWindow.onResized(() => {
        appWindow
          .isMaximized()
          .then((m) => live && setMaximized(m === true))
          .catch((e) => { logger.error("isMaximized (onResized) failed", { error: errorText(e) }); });
      });
    })().catch((e) => { logger.error("TitleBar setup failed", { error: errorText(e) }); });
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const onBarMouseDown = (e: MouseEvent) => {
    if (e.button !== 0 || e.detail > 1) return;
    run(appWindow.startDragging, "startDragging failed");
  };

  const button = (id: ButtonId, symbol: string, tooltip: string, action: () => void) => {
    const hover = hovered === id;
    const background = hover ? (id === "close" ? "#dc2626" : colors.bg_input) : "transparent";
    const color = hover && id === "close" ? "#ffffff" : colors.titlebar_text;
    return (
      <button
        type="button"
        title={tooltip}
        aria-label={tooltip}
        style={{ width: 46, height: 32, fontSize: 16, border: "none", cursor: "default", background, color }}
        onMouseEnter={() => setHovered(id)}
        onMouseLeave={() => setHovered((h) => (h === id ? null : h))}
        onMouseDown={(e) => e.stopPropagation()}
        onDoubleClick={(e) => e.stopPropagation()}
        onClick={action}
      >
        {symbol}
      </button>
    );
  };

  return (
    <header
      data-view="TitleBar"
      data-drag-region=""
      className="flex shrink-0 select-none items-center"
      style={{
        height: 32,
        minHeight: 32,
        background: colors.titlebar_bg,
        color: colors.titlebar_text,
        borderBottom: `1px solid ${colors.border}`,
      }}
      onMouseDown={onBarMouseDown}
      onDoubleClick={() => run(appWindow.toggleMaximize, "toggleMaximize failed")}
    >
      <span
        data-drag-region=""
        className="min-w-0 flex-1 overflow-hidden text-ellipsis whitespace-nowrap"
        style={{ paddingLeft: 12, fontSize: 13, fontWeight: 600, pointerEvents: "none" }}
      >
        {title}
      </span>
      {button("minimize", "─", t("titleBar.minimize"), () => run(appWindow.minimize, "minimize failed"))}
      {maximized
        ? button("maximize", "❐", t("titleBar.restore"), () => run(appWindow.toggleMaximize, "toggleMaximize failed"))
        : button("maximize", "☐", t("titleBar.maximize"), () => run(appWindow.toggleMaximize, "toggleMaximize failed"))}
      {button("close", "✕", t("titleBar.close"), () => run(appWindow.close, "close failed"))}
    </header>
  );
}
