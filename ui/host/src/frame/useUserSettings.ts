// The per-user settings map (keyed by user key) and its live reference.
import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { UserEntry, UserSettingsMap } from "../types";
import { flattenUserSettings, makeUserKey, nestUserSettings, withUserEntry } from "./userKeys";

export function useUserSettings() {
  const [userSettings, setUserSettingsState] = useState<UserSettingsMap>({});
  const userSettingsRef = useRef<UserSettingsMap>({});

  const setUserSettings = useCallback((map: UserSettingsMap) => {
    userSettingsRef.current = map;
    setUserSettingsState(map);
  }, []);

  const loadUserSettings = useCallback(async () => {
    try {
      setUserSettings(flattenUserSettings(await invoke("get_settings", { target: "user_settings" })));
    } catch (e) {
      logger.error("Failed to load user settings", { error: errorText(e) });
    }
  }, [setUserSettings]);

  /** A nickname the core reports; the core has it stored already. */
  const setNickname = useCallback(
    (userKey: string, nickname: string) => setUserSettings(withUserEntry(userSettingsRef.current, userKey, { nickname })),
    [setUserSettings],
  );

  /** A change made in the page: the whole map is saved after it. */
  const changeUser = useCallback(
    (siteId: string, userId: string, patch: Partial<UserEntry>) => {
      const map = withUserEntry(userSettingsRef.current, makeUserKey(siteId, userId), patch);
      setUserSettings(map);
      invoke("update_settings", { target: "user_settings", data: nestUserSettings(map) }).catch((e) => {
        logger.error("Failed to save user settings", { error: errorText(e) });
      });
    },
    [setUserSettings],
  );

  return { userSettings, userSettingsRef, loadUserSettings, setNickname, changeUser };
}
