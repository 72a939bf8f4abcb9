// Unicode emoji with Japanese labels and tags, bundled with the page and
// loaded on first use. Shortcodes: the English set first (what sites and
// users type most), then the Japanese one (romanised, e.g. "kohi").
import type { Emoji } from "./emotes";

interface CompactEntry {
  hexcode: string;
  label: string;
  unicode: string;
  tags?: string[];
  group?: number;
  order?: number;
}

type ShortcodeSet = Record<string, string | string[]>;

export function buildEmojis(data: readonly CompactEntry[], shortcodeSets: readonly ShortcodeSet[]): Emoji[] {
  return data
    .filter((e) => typeof e.group === "number")
    .map((e) => ({ e, order: e.order ?? 0 }))
    .sort((a, b) => a.order - b.order)
    .map(({ e }) => {
      const codes: string[] = [];
      for (const set of shortcodeSets) {
        const v = set[e.hexcode];
        for (const c of Array.isArray(v) ? v : v ? [v] : []) if (!codes.includes(c)) codes.push(c);
      }
      return { char: e.unicode, label: e.label, tags: e.tags ?? [], shortcodes: codes, group: e.group as number };
    });
}

let loading: Promise<Emoji[]> | null = null;
let loaded: Emoji[] | null = null;

export function loadEmojis(): Promise<Emoji[]> {
  loading ??= Promise.all([
    import("emojibase-data/ja/compact.json"),
    import("emojibase-data/en/shortcodes/emojibase.json"),
    import("emojibase-data/ja/shortcodes/cldr.json"),
  ]).then(([data, en, ja]) => {
    loaded = buildEmojis(data.default as CompactEntry[], [en.default as ShortcodeSet, ja.default as ShortcodeSet]);
    return loaded;
  });
  return loading;
}

/** The emoji when they are loaded already, else null. */
export function loadedEmojis(): Emoji[] | null {
  return loaded;
}
