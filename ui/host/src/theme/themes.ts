export interface ThemeColors {
  bg_main: string;
  bg_sidebar: string;
  bg_input: string;
  bg_button: string;
  text_main: string;
  border: string;
  titlebar_bg: string;
  titlebar_text: string;
}

type Row = [string, string, string, string, string, string, string, string];

const ROWS: Record<string, Row> = {
  dark: ["#111827", "#1f2937", "#374151", "#4b5563", "#f9fafb", "#374151", "#111827", "#f9fafb"],
  "modern-dark": ["#121212", "#1e1e1e", "#2a2a2a", "#333333", "#e5e7eb", "#2a2a2a", "#1e1e1e", "#e5e7eb"],
  light: ["#ffffff", "#f5f5f5", "#ffffff", "#efefef", "#000000", "#cccccc", "#f5f5f5", "#000000"],
  "midnight-slate": ["#1A1F28", "#232A36", "#2D3544", "#394355", "#E7EBF0", "#404A5D", "#171C24", "#E7EBF0"],
  "warm-graphite": ["#201E1C", "#292623", "#34302C", "#433D38", "#E8E2DA", "#4C4640", "#1A1817", "#E8E2DA"],
  "paper-console": ["#F5F6F7", "#ECEFF2", "#FFFFFF", "#E3E7EB", "#222831", "#CDD4DC", "#ECEFF2", "#222831"],
  "lavender-mist": ["#252734", "#2E3140", "#3A3E51", "#4A4F66", "#F0F1F5", "#5A6079", "#20222D", "#F0F1F5"],
  "mint-terminal": ["#25312E", "#2E3B37", "#3A4944", "#4A5C56", "#EFF5F2", "#62766F", "#212B28", "#EFF5F2"],
  "sakura-paper": ["#F7F4F6", "#EFE8EC", "#FFFFFF", "#E6DCE1", "#312C31", "#D0C5CB", "#ECE3E8", "#312C31"],
  "sky-pastel": ["#F3F7FA", "#E8EEF4", "#FFFFFF", "#DDE7F0", "#24313D", "#C6D3DE", "#E8EEF4", "#24313D"],
};

const KEYS: (keyof ThemeColors)[] = [
  "bg_main",
  "bg_sidebar",
  "bg_input",
  "bg_button",
  "text_main",
  "border",
  "titlebar_bg",
  "titlebar_text",
];

export const themePresets: Record<string, ThemeColors> = Object.fromEntries(
  Object.entries(ROWS).map(([name, row]) => [name, Object.fromEntries(KEYS.map((k, i) => [k, row[i]])) as unknown as ThemeColors]),
);

/** "custom" lays the user's colours over "modern-dark"; an unknown or missing name is "dark". */
export function resolveThemeColors(theme: unknown, custom: unknown): ThemeColors {
  if (theme === "custom") {
    const colors = { ...themePresets["modern-dark"] };
    if (typeof custom === "object" && custom !== null) {
      for (const k of KEYS) {
        const v = (custom as Record<string, unknown>)[k];
        if (typeof v === "string") colors[k] = v;
      }
    }
    return colors;
  }
  return { ...(typeof theme === "string" && Object.hasOwn(themePresets, theme) ? themePresets[theme] : themePresets.dark) };
}

const PROPERTIES: [string, keyof ThemeColors][] = [
  ["--theme-bg-main", "bg_main"],
  ["--theme-bg-sidebar", "bg_sidebar"],
  ["--theme-bg-input", "bg_input"],
  ["--theme-bg-button", "bg_button"],
  ["--theme-text-main", "text_main"],
  ["--theme-border", "border"],
];

export function applyThemeColors(colors: ThemeColors, root: HTMLElement = document.documentElement): void {
  for (const [prop, key] of PROPERTIES) root.style.setProperty(prop, colors[key]);
}

export const themeVars = {
  bg_main: "var(--theme-bg-main)",
  bg_sidebar: "var(--theme-bg-sidebar)",
  bg_input: "var(--theme-bg-input)",
  bg_button: "var(--theme-bg-button)",
  text_main: "var(--theme-text-main)",
  border: "var(--theme-border)",
  border_1px: "1px solid var(--theme-border)",
} as const;
