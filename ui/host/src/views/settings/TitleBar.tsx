// Stand-in for the title bar: the program's name in the theme's title colours.
import type { ThemeColors } from "../../theme/themes";

export interface TitleBarProps {
  themeColors: ThemeColors;
}

export function TitleBar({ themeColors }: TitleBarProps) {
  return (
    <header
      data-view="TitleBar"
      className="flex h-8 items-center px-2 text-sm"
      style={{ background: themeColors.titlebar_bg, color: themeColors.titlebar_text }}
    >
      Plenicast
    </header>
  );
}
