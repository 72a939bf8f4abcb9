// The NG-words tab: comments containing one of these words are hidden by the
// comment list. Each change is saved first and handed to the frame after.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { themeVars } from "../../theme/themes";
import { withNgWord, withoutNgWord } from "./ngWords";

export interface NgWordsViewProps {
  ngWords: string[];
  /** Replaces the frame's list; the view saves the words itself. */
  onWordsChange: (words: string[]) => void;
}

export function NgWordsView({ ngWords, onWordsChange }: NgWordsViewProps) {
  const { t } = useTranslation();
  const [text, setText] = useState("");

  /** Saves the list; only a saved list reaches the frame. */
  const save = async (words: string[]): Promise<boolean> => {
    try {
      await invoke("save_ng_words", { words });
    } catch (e) {
      logger.error("Failed to save NG words", { error: errorText(e) });
      return false;
    }
    onWordsChange(words);
    return true;
  };

  const add = async () => {
    const next = withNgWord(ngWords, text);
    if (next && (await save(next))) setText("");
  };

  return (
    <section className="flex max-w-2xl flex-col gap-3 p-4 text-sm">
      <h2 className="text-lg font-bold">{t("ngWordTab.title")}</h2>
      <p className="opacity-80">{t("ngWordTab.description")}</p>
      <div className="flex gap-2">
        <input
          type="text"
          value={text}
          placeholder={t("ngWordTab.placeholder")}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void add();
          }}
          className="min-w-0 flex-1 rounded px-2 py-1"
          style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
        />
        <button
          type="button"
          disabled={text.trim() === ""}
          onClick={() => void add()}
          className="rounded px-3 py-1 disabled:opacity-40"
          style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
        >
          {t("ngWordTab.add")}
        </button>
      </div>
      {ngWords.length === 0 ? (
        <p className="opacity-70">{t("ngWordTab.empty")}</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {ngWords.map((word, i) => (
            <li key={`${i}:${word}`} className="flex items-center gap-2 rounded px-2 py-1" style={{ background: themeVars.bg_input }}>
              <span className="min-w-0 flex-1 break-all">{word}</span>
              <button
                type="button"
                title={t("ngWordTab.delete")}
                aria-label={t("ngWordTab.delete")}
                onClick={() => void save(withoutNgWord(ngWords, word))}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
