// The core settings, and the theme and language that follow them.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { applyThemeColors, resolveThemeColors, themePresets, type ThemeColors } from "../theme/themes";
import type { CoreSettings } from "../types";

export function useCoreSettings() {
  const { i18n } = useTranslation();
  const [coreSettings, setCoreSettings] = useState<CoreSettings | null>(null);
  const [themeColors, setThemeColors] = useState<ThemeColors>(themePresets.dark);
  const coreSettingsRef = useRef<CoreSettings | null>(null);

  const loadCoreSettings = useCallback(async () => {
    try {
      const settings = await invoke<CoreSettings>("get_settings", { target: "core" });
      coreSettingsRef.current = settings;
      setCoreSettings(settings);
    } catch (e) {
      logger.error("Failed to load core settings", { error: errorText(e) });
    }
  }, []);

  useEffect(() => {
    const colors = resolveThemeColors(coreSettings?.theme ?? "dark", coreSettings?.custom_theme_colors);
    applyThemeColors(colors);
    setThemeColors(colors);
    const language = typeof coreSettings?.language === "string" ? coreSettings.language : "ja";
    if (i18n.language !== language) void i18n.changeLanguage(language);
  }, [coreSettings, i18n]);

  return { coreSettings, coreSettingsRef, themeColors, loadCoreSettings };
}
