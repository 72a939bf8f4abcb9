export type TabId = "record" | "sessions" | "search";

export const TAB_LIST: readonly { id: TabId; label: string }[] = [
  { id: "record", label: "保存" },
  { id: "sessions", label: "コメントログ" },
  { id: "search", label: "検索" },
];
