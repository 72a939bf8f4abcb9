import { useEffect, useState } from "react";
import { logger } from "@plx/shared/logger";
import { loadedEmojis, loadEmojis } from "./emojiData";
import type { Emoji } from "./emotes";

/** The bundled emoji, an empty list until they are loaded. */
export function useEmojis(): readonly Emoji[] {
  const [emojis, setEmojis] = useState<readonly Emoji[]>(() => loadedEmojis() ?? []);
  useEffect(() => {
    if (emojis.length > 0) return;
    let live = true;
    loadEmojis().then(
      (list) => {
        if (live) setEmojis(list);
      },
      (e) => logger.error("Failed to load emoji data", { error: String(e) }),
    );
    return () => {
      live = false;
    };
  }, [emojis.length]);
  return emojis;
}
