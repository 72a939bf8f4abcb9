// The emote panel above the comment field: a search box, the site emote tab
// and the emoji categories, and a grid of items. Its buttons never take the
// focus or the selection from the field.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { CATEGORIES, categoryEmojis, searchPanel, type Emoji, type SiteEmote, type Suggestion } from "./emotes";

const SITE_TAB = "youtube";
const keepFocus = (e: React.MouseEvent) => e.preventDefault();

export function EmotePanel({
  emotes,
  emojis,
  onPick,
}: {
  emotes: readonly SiteEmote[];
  emojis: readonly Emoji[];
  onPick: (s: Suggestion) => void;
}) {
  const { t } = useTranslation();
  const [search, setSearch] = useState("");
  const [tab, setTab] = useState<string>(SITE_TAB);

  const items: Suggestion[] =
    search.trim() !== ""
      ? searchPanel(search, emotes, emojis)
      : tab === SITE_TAB
        ? emotes.map((emote) => ({ kind: "emote", emote }))
        : categoryEmojis(tab, emojis).map((emoji) => ({ kind: "emoji", emoji }));
  const tabs = [{ key: SITE_TAB, label: t("emoteCommentInput.youtube") }, ...CATEGORIES];

  return (
    <div
      role="dialog"
      aria-label={t("emoteCommentInput.addEmote")}
      className="absolute right-0 bottom-full z-20 mb-1 rounded p-2 shadow-lg"
      style={{ width: 320, background: "var(--theme-bg-sidebar)", border: "1px solid var(--theme-border)" }}
    >
      <input
        type="search"
        className="mb-1 w-full rounded px-2 py-1"
        style={{ background: "var(--theme-bg-input)" }}
        placeholder={t("emoteCommentInput.searchPlaceholder")}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      {search.trim() === "" && (
        <div role="tablist" className="mb-1 flex flex-wrap gap-1 text-xs">
          {tabs.map((c) => (
            <button
              key={c.key}
              type="button"
              role="tab"
              aria-selected={tab === c.key}
              className={`rounded px-1 ${tab === c.key ? "font-bold underline" : "opacity-80"}`}
              onMouseDown={keepFocus}
              onClick={() => setTab(c.key)}
            >
              {c.label}
            </button>
          ))}
        </div>
      )}
      <div className="grid max-h-60 grid-cols-8 gap-1 overflow-y-auto" data-testid="emote-panel-grid">
        {items.map((s, i) =>
          s.kind === "emote" ? (
            <button key={`e${i}`} type="button" title={s.emote.shortcuts[0]} onMouseDown={keepFocus} onClick={() => onPick(s)}>
              <img src={s.emote.url} alt={s.emote.shortcuts[0]} width={24} height={24} loading="lazy" />
            </button>
          ) : (
            <button
              key={`u${i}`}
              type="button"
              title={s.emoji.label}
              className="text-xl"
              onMouseDown={keepFocus}
              onClick={() => onPick(s)}
            >
              {s.emoji.char}
            </button>
          ),
        )}
      </div>
    </div>
  );
}
