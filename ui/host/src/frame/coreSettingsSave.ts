// The one save of the page's own changes to the core settings (the connection
// panel's width, the metadata grid's height). update_settings takes the whole
// object, so a change goes out on top of the loaded copy, never alone: alone it
// would replace the language, the theme and the rest. Without a loaded copy
// (not loaded yet, or its load failed) nothing is saved and the skip is logged.
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { CoreSettings } from "../types";

/** Sets `key` in the loaded core settings and saves them; false when there was no copy to build on. */
export function saveCoreSetting(settingsRef: { current: CoreSettings | null }, key: string, value: unknown): boolean {
  const current = settingsRef.current;
  if (!current) {
    logger.warn(`Core settings not loaded; ${key} not saved`, { [key]: value });
    return false;
  }
  const data: CoreSettings = { ...current, [key]: value };
  settingsRef.current = data;
  invoke("update_settings", { target: "core", data }).catch((e: unknown) => {
    logger.error(`Failed to save ${key}`, { error: errorText(e) });
  });
  return true;
}
