// A comment field in which site emotes show as images and emoji can be picked
// from a panel or completed after ":". What it sends is plain text: each emote
// becomes its shortcut. Pasted content arrives as plain text only, so no
// outside markup or image enters the field.
import { useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { EmotePanel } from "./EmotePanel";
import {
  completionQuery,
  contentText,
  EMOTE_CLASS,
  normalizeEmotes,
  SHORTCUT_ATTR,
  suggest,
  type SiteEmote,
  type Suggestion,
} from "./emotes";
import { useEmojis } from "./useEmojis";

export interface EmoteCommentInputHandle {
  send(): void;
}

export interface EmoteCommentInputProps {
  emotes: readonly SiteEmote[] | readonly unknown[];
  placeholder: string;
  onSend: (text: string) => void;
  ref?: Ref<EmoteCommentInputHandle>;
}

interface Query {
  node: Text;
  start: number;
  end: number;
}

function emoteImage(emote: SiteEmote): HTMLImageElement {
  const img = document.createElement("img");
  const shortcut = emote.shortcuts[0];
  img.src = emote.url;
  img.alt = shortcut;
  img.title = shortcut;
  img.className = EMOTE_CLASS;
  img.setAttribute(SHORTCUT_ATTR, shortcut);
  img.width = 20;
  img.height = 20;
  img.style.margin = "0 1px";
  img.style.verticalAlign = "text-bottom";
  return img;
}

const nodeFor = (s: Suggestion): Node => (s.kind === "emote" ? emoteImage(s.emote) : document.createTextNode(s.emoji.char));

function isEmpty(field: HTMLElement): boolean {
  return contentText(field) === "" && field.querySelector(`[${SHORTCUT_ATTR}]`) === null;
}

export function EmoteCommentInput({ emotes, placeholder, onSend, ref }: EmoteCommentInputProps) {
  const { t } = useTranslation();
  const field = useRef<HTMLDivElement>(null);
  const caret = useRef<Range | null>(null);
  const query = useRef<Query | null>(null);
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [panelOpen, setPanelOpen] = useState(false);
  const [empty, setEmpty] = useState(true);
  const siteEmotes = useMemo(() => normalizeEmotes(emotes as readonly unknown[]), [emotes]);
  const emojis = useEmojis();

  const rememberCaret = () => {
    const sel = window.getSelection();
    if (sel && sel.rangeCount > 0 && field.current?.contains(sel.getRangeAt(0).startContainer)) {
      caret.current = sel.getRangeAt(0).cloneRange();
    }
  };

  const closeList = () => {
    query.current = null;
    setSuggestions([]);
  };

  /** Puts `node` in place of `range` (or at the end) and the caret after it. */
  const insert = (node: Node, range: Range | null) => {
    const el = field.current;
    if (!el) return;
    let r: Range;
    if (range && el.contains(range.startContainer)) {
      r = range.cloneRange();
    } else {
      r = document.createRange();
      r.selectNodeContents(el);
      r.collapse(false);
    }
    r.deleteContents();
    r.insertNode(node);
    r.setStartAfter(node);
    r.collapse(true);
    caret.current = r.cloneRange();
    if (document.activeElement === el) {
      const sel = window.getSelection();
      sel?.removeAllRanges();
      sel?.addRange(r);
    }
    setEmpty(isEmpty(el));
  };

  const take = (s: Suggestion) => {
    const q = query.current;
    if (!q) return;
    const r = document.createRange();
    r.setStart(q.node, q.start);
    r.setEnd(q.node, q.end);
    insert(nodeFor(s), r);
    closeList();
  };

  const complete = () => {
    const el = field.current;
    const sel = window.getSelection();
    if (!el || !sel || sel.rangeCount === 0 || !sel.isCollapsed) return closeList();
    const node = sel.anchorNode;
    if (!node || node.nodeType !== Node.TEXT_NODE || !el.contains(node)) return closeList();
    const offset = sel.anchorOffset;
    const typed = completionQuery((node as Text).data.slice(0, offset));
    if (!typed) return closeList();
    const found = suggest(typed.query, siteEmotes, emojis);
    if (found.length === 0) return closeList();
    query.current = { node: node as Text, start: offset - typed.length, end: offset };
    setSuggestions(found);
  };

  const send = () => {
    const el = field.current;
    if (!el) return;
    const text = contentText(el).trim();
    if (text === "") return;
    onSend(text);
    el.replaceChildren();
    caret.current = null;
    setEmpty(true);
    closeList();
    setPanelOpen(false);
  };
  useImperativeHandle(ref, () => ({ send }));

  return (
    <div className="relative w-full">
      {suggestions.length > 0 && (
        <ul
          role="listbox"
          className="absolute bottom-full left-0 z-20 mb-1 max-h-64 w-72 overflow-y-auto rounded shadow-lg"
          style={{ background: "var(--theme-bg-sidebar)", border: "1px solid var(--theme-border)" }}
        >
          {suggestions.map((s, i) => (
            <li
              key={i}
              role="option"
              aria-selected={i === 0}
              className={`flex cursor-pointer items-center gap-2 px-2 py-1 ${i === 0 ? "bg-blue-600 text-white" : ""}`}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => take(s)}
            >
              {s.kind === "emote" ? (
                <>
                  <img src={s.emote.url} alt="" width={20} height={20} />
                  <span>{s.emote.shortcuts[0]}</span>
                </>
              ) : (
                <>
                  <span>{s.emoji.char}</span>
                  <span>{`:${s.emoji.shortcodes[0]}:`}</span>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
      {panelOpen && <EmotePanel emotes={siteEmotes} emojis={emojis} onPick={(s) => insert(nodeFor(s), caret.current)} />}
      <div
        ref={field}
        role="textbox"
        aria-label={placeholder}
        contentEditable
        suppressContentEditableWarning
        className="min-h-8 w-full rounded px-2 py-1 whitespace-pre-wrap outline-none"
        style={{ paddingRight: 28, background: "var(--theme-bg-input)", border: "1px solid var(--theme-border)" }}
        onInput={() => {
          if (field.current) setEmpty(isEmpty(field.current));
          complete();
        }}
        onKeyUp={rememberCaret}
        onMouseUp={rememberCaret}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            if (e.nativeEvent.isComposing) return;
            if (suggestions.length > 0) take(suggestions[0]);
            else send();
          } else if (e.key === "Escape") {
            closeList();
          }
        }}
        onPaste={(e) => {
          e.preventDefault();
          const text = e.clipboardData.getData("text/plain");
          if (text === "") return;
          const sel = window.getSelection();
          insert(document.createTextNode(text), sel && sel.rangeCount > 0 ? sel.getRangeAt(0) : null);
        }}
        onDrop={(e) => e.preventDefault()}
      />
      {empty && (
        <span
          aria-hidden="true"
          className="pointer-events-none absolute top-1 left-2 truncate"
          style={{ color: "#9ca3af", right: 28 }}
        >
          {placeholder}
        </span>
      )}
      <button
        type="button"
        title={t("emoteCommentInput.addEmote")}
        aria-label={t("emoteCommentInput.addEmote")}
        className="absolute top-1/2 right-1 -translate-y-1/2"
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setPanelOpen((open) => !open)}
      >
        😀
      </button>
    </div>
  );
}
