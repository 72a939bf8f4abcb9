export const MAIN_TABS = [
  { id: "comments", alwaysPinned: true },
  { id: "updates", alwaysPinned: false },
  { id: "plugins", alwaysPinned: false },
  { id: "settings", alwaysPinned: false },
  { id: "users", alwaysPinned: false },
  { id: "ng-words", alwaysPinned: false },
] as const;

export type TabId = (typeof MAIN_TABS)[number]["id"];

export const DEFAULT_PINNED_TABS: readonly TabId[] = ["comments", "updates", "plugins", "settings"];

export function isTabId(id: unknown): id is TabId {
  return MAIN_TABS.some((t) => t.id === id);
}

/**
 * The saved pinned list, or the default for a missing or empty one; "comments"
 * is always pinned and goes first when the list lacks it.
 */
export function restorePinnedTabs(saved: unknown): TabId[] {
  if (!Array.isArray(saved) || saved.length === 0) return [...DEFAULT_PINNED_TABS];
  const tabs = saved.filter((id, i): id is TabId => isTabId(id) && saved.indexOf(id) === i);
  return tabs.includes("comments") ? tabs : ["comments", ...tabs];
}

/** Unpinning removes the id, pinning appends it; "comments" never changes. */
export function togglePinnedTab(pinned: readonly TabId[], id: TabId): TabId[] {
  if (id === "comments") return [...pinned];
  return pinned.includes(id) ? pinned.filter((t) => t !== id) : [...pinned, id];
}

export function visibleTabs(pinned: readonly TabId[]): TabId[] {
  return MAIN_TABS.map((t) => t.id).filter((id) => pinned.includes(id));
}
