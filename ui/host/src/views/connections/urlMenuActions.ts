// What the URL context menu's items do to the field and the stored URL.
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { UrlMenuAction } from "./UrlContextMenu";
import { settingsUpdate, storeAndDetectUrl } from "./useCardHandlers";

export interface UrlMenuTarget {
  connectionId: string;
  field: HTMLInputElement;
  /** Puts the text into the page's list as the connection's URL. */
  setUrl(url: string): void;
  reload(): Promise<unknown>;
  /** The translated text of a failed paste, with the error filled in. */
  pasteFailedText(error: string): string;
}

/** False when the text could not be put on the clipboard. */
async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function selection(field: HTMLInputElement): { start: number; end: number } {
  const start = field.selectionStart ?? 0;
  const end = field.selectionEnd ?? field.value.length;
  return { start, end };
}

export async function runUrlMenuAction(action: UrlMenuAction, target: UrlMenuTarget): Promise<void> {
  const { connectionId, field } = target;
  switch (action) {
    case "selectAll":
      field.focus();
      field.select();
      return;
    case "copy": {
      const { start, end } = selection(field);
      const text = field.value.slice(start, end);
      if (text) await copyText(text);
      return;
    }
    case "cut": {
      const { start, end } = selection(field);
      const text = field.value.slice(start, end);
      if (!text) return;
      // Text that did not reach the clipboard stays in the field.
      if (!(await copyText(text))) return;
      const rest = field.value.slice(0, start) + field.value.slice(end);
      target.setUrl(rest);
      await settingsUpdate(connectionId, { url: rest || null }).catch((e: unknown) =>
        logger.error("Failed to update URL", { connectionId, error: errorText(e) }),
      );
      return;
    }
    case "paste":
      try {
        const text = await navigator.clipboard.readText();
        target.setUrl(text);
        await storeAndDetectUrl(connectionId, text, target.reload);
      } catch (e) {
        const error = errorText(e);
        logger.warn("Failed to paste URL", { connectionId, error });
        await invoke("emit_system_notice", { connectionId, text: target.pasteFailedText(error) }).catch(() => {});
      }
      return;
  }
}
