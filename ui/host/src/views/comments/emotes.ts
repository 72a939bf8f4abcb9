// Site emotes and unicode emoji for the comment field: completion after ":",
// the panel's categories and search.
import { isSafeImageUrl } from "@plx/shared/safeUrl";

export interface SiteEmote {
  url: string;
  shortcuts: string[];
  search_terms: string[];
}

export interface Emoji {
  char: string;
  label: string;
  tags: string[];
  shortcodes: string[];
  group: number;
}

export type Suggestion = { kind: "emote"; emote: SiteEmote } | { kind: "emoji"; emoji: Emoji };

export const MAX_SUGGESTIONS = 30;

export const CATEGORIES = [
  { key: "people", label: "人", groups: [0, 1] },
  { key: "nature", label: "自然", groups: [3] },
  { key: "food", label: "食べ物", groups: [4] },
  { key: "travel", label: "旅行", groups: [5] },
  { key: "activities", label: "アクティビティ", groups: [6] },
  { key: "objects", label: "アイテム", groups: [7] },
  { key: "symbols", label: "記号", groups: [8, 9] },
] as const;

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

/** The plugin's emote list, keeping only emotes with a shortcut and an image that may be shown. */
export function normalizeEmotes(list: readonly unknown[]): SiteEmote[] {
  const out: SiteEmote[] = [];
  for (const e of list) {
    const o = (typeof e === "object" && e !== null ? e : {}) as Record<string, unknown>;
    const shortcuts = strings(o.shortcuts);
    if (!isSafeImageUrl(o.url) || shortcuts.length === 0) continue;
    out.push({ url: o.url, shortcuts, search_terms: strings(o.search_terms) });
  }
  return out;
}

const COMPLETION = /:([A-Za-z0-9_+-]+)$/;

/** The query typed before the caret (":" and at least one name character), lower-cased; null when none. */
export function completionQuery(textBeforeCaret: string): { query: string; length: number } | null {
  const m = COMPLETION.exec(textBeforeCaret);
  return m ? { query: m[1].toLowerCase(), length: m[0].length } : null;
}

const stripColons = (s: string) => s.replace(/^:/, "").replace(/:$/, "");

/** 0 for an exact name, 1 for a prefix, 2 for a part, 3 otherwise; the best over the names. */
export function matchScore(names: readonly string[], query: string): number {
  let best = 3;
  for (const n of names) {
    const name = n.toLowerCase();
    const s = name === query ? 0 : name.startsWith(query) ? 1 : name.includes(query) ? 2 : 3;
    if (s < best) best = s;
  }
  return best;
}

export function suggest(query: string, emotes: readonly SiteEmote[], emojis: readonly Emoji[]): Suggestion[] {
  const q = query.toLowerCase();
  const scored: { s: Suggestion; score: number }[] = [];
  for (const emote of emotes) {
    const hit =
      emote.shortcuts.some((c) => c.toLowerCase().includes(`:${q}`)) ||
      emote.search_terms.some((t) => t.toLowerCase().startsWith(q));
    if (hit) scored.push({ s: { kind: "emote", emote }, score: matchScore(emote.shortcuts.map(stripColons), q) });
  }
  for (const emoji of emojis) {
    if (emoji.shortcodes.some((c) => c.toLowerCase().startsWith(q))) {
      scored.push({ s: { kind: "emoji", emoji }, score: matchScore(emoji.shortcodes, q) });
    }
  }
  // The sort is stable: site emotes stay before emoji of the same score.
  scored.sort((a, b) => a.score - b.score);
  return scored.slice(0, MAX_SUGGESTIONS).map((x) => x.s);
}

/** The panel's items for a search text (trimmed, lower-cased): site emotes first, then emoji. */
export function searchPanel(search: string, emotes: readonly SiteEmote[], emojis: readonly Emoji[]): Suggestion[] {
  const s = search.trim().toLowerCase();
  const has = (list: readonly string[]) => list.some((x) => x.toLowerCase().includes(s));
  const categorized = new Set<number>(CATEGORIES.flatMap((c) => [...c.groups]));
  return [
    ...emotes.filter((e) => has(e.shortcuts) || has(e.search_terms)).map((emote) => ({ kind: "emote" as const, emote })),
    ...emojis
      .filter((e) => categorized.has(e.group) && (e.label.toLowerCase().includes(s) || has(e.tags) || has(e.shortcodes)))
      .map((emoji) => ({ kind: "emoji" as const, emoji })),
  ];
}

export function categoryEmojis(key: string, emojis: readonly Emoji[]): Emoji[] {
  const groups: readonly number[] = CATEGORIES.find((c) => c.key === key)?.groups ?? [];
  return emojis.filter((e) => groups.includes(e.group));
}

export const EMOTE_CLASS = "emote-comment-input__emote";
export const SHORTCUT_ATTR = "data-shortcut";

/** The field's content as the text to post: emote images as their shortcut, line breaks as nothing. */
export function contentText(node: Node): string {
  let text = "";
  node.childNodes.forEach((child) => {
    if (child.nodeType === Node.TEXT_NODE) text += (child as Text).data;
    else if (child instanceof Element) {
      if (child.hasAttribute(SHORTCUT_ATTR)) text += child.getAttribute(SHORTCUT_ATTR) ?? "";
      else if (child.tagName !== "BR") text += contentText(child);
    }
  });
  return text;
}
