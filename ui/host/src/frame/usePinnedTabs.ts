// The tabs pinned to the tab bar, restored at start and saved on every change.
import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { DEFAULT_PINNED_TABS, restorePinnedTabs, togglePinnedTab, type TabId } from "./tabs";

export function usePinnedTabs() {
  const [pinnedTabs, setPinnedTabsState] = useState<TabId[]>(() => [...DEFAULT_PINNED_TABS]);
  const pinnedTabsRef = useRef<TabId[]>(pinnedTabs);

  const setPinnedTabs = useCallback((tabs: TabId[]) => {
    pinnedTabsRef.current = tabs;
    setPinnedTabsState(tabs);
  }, []);

  const restoreSavedTabs = useCallback((saved: unknown) => setPinnedTabs(restorePinnedTabs(saved)), [setPinnedTabs]);

  const togglePin = useCallback(
    (id: TabId) => {
      if (id === "comments") return;
      const tabs = togglePinnedTab(pinnedTabsRef.current, id);
      setPinnedTabs(tabs);
      invoke("save_pinned_tabs", { tabs }).catch((e) => { logger.error("save_pinned_tabs failed", { error: errorText(e) }); });
    },
    [setPinnedTabs],
  );

  return { pinnedTabs, restoreSavedTabs, togglePin };
}
