import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { createI18n } from "../../i18n";
import { buildEmojis, loadEmojis } from "./emojiData";
import { EmoteCommentInput } from "./EmoteCommentInput";
import {
  categoryEmojis,
  completionQuery,
  contentText,
  MAX_SUGGESTIONS,
  normalizeEmotes,
  searchPanel,
  suggest,
  type Emoji,
  type SiteEmote,
} from "./emotes";

const emote = (name: string, terms: string[] = []): SiteEmote => ({
  url: `https://img.invalid/${name}.png`,
  shortcuts: [`:${name}:`],
  search_terms: terms,
});
const emoji = (char: string, codes: string[], group = 0, label = char): Emoji => ({ char, label, tags: [], shortcodes: codes, group });

describe("completion query", () => {
  it.each([
    { text: "word:", want: null },
    { text: "hello :", want: null },
    { text: "hi :ab", want: { query: "ab", length: 3 } },
    { text: ":Thumbs_Up+", want: { query: "thumbs_up+", length: 11 } },
    { text: "x :a b", want: null },
    { text: "x :-1", want: { query: "-1", length: 3 } },
  ])("$text", ({ text, want }) => {
    expect(completionQuery(text)).toEqual(want);
  });
});

describe("suggestions", () => {
  it("ranks exact, prefix and partial names, site emotes first among equals", () => {
    const emotes = [emote("xsmile"), emote("smiley"), emote("other", ["smirk"]), emote("sm")];
    const emojis = [emoji("😄", ["smile"]), emoji("😏", ["smirk"]), emoji("😶", ["no_mouth"])];
    const got = suggest("sm", emotes, emojis).map((s) => (s.kind === "emote" ? s.emote.shortcuts[0] : s.emoji.char));
    // ":xsmile:" holds "sm" but not ":sm", so it is no candidate.
    expect(got).toEqual([":sm:", ":smiley:", "😄", "😏", ":other:"]);
  });

  it(`shows at most ${MAX_SUGGESTIONS}`, () => {
    const emotes = Array.from({ length: 40 }, (_, i) => emote(`ab${i}`));
    expect(suggest("ab", emotes, [])).toHaveLength(MAX_SUGGESTIONS);
  });

  it("drops emotes without a shortcut or with an image that may not be shown", () => {
    const list = normalizeEmotes([
      emote("ok"),
      { url: "javascript:alert(1)", shortcuts: [":bad:"], search_terms: [] },
      { url: "https://x/y.png", shortcuts: [], search_terms: ["x"] },
      { url: "data:image/png;base64,AAAA", shortcuts: [":inline:", 5] },
      null,
    ]);
    expect(list.map((e) => e.shortcuts)).toEqual([[":ok:"], [":inline:"]]);
  });

  it("searches the panel by shortcut, term, label, tag and shortcode", () => {
    const emotes = [emote("catjam"), emote("dog", ["puppy"])];
    const emojis = [
      { char: "🐱", label: "猫の顔", tags: ["猫"], shortcodes: ["cat"], group: 3 },
      { char: "🏻", label: "肌色", tags: [], shortcodes: ["cat_tone"], group: 2 },
      { char: "🐶", label: "犬の顔", tags: ["いぬ"], shortcodes: ["dog"], group: 3 },
    ];
    const names = (s: string) => searchPanel(s, emotes, emojis).map((x) => (x.kind === "emote" ? x.emote.shortcuts[0] : x.emoji.char));
    expect(names(" CAT ")).toEqual([":catjam:", "🐱"]);
    expect(names("pup")).toEqual([":dog:"]);
    expect(names("猫")).toEqual(["🐱"]);
    expect(categoryEmojis("nature", emojis).map((e) => e.char)).toEqual(["🐱", "🐶"]);
  });
});

describe("emoji data", () => {
  it("offers grouped entries in their order with shortcodes of every set", () => {
    const list = buildEmojis(
      [
        { hexcode: "A", label: "a", unicode: "a", group: 0, order: 2 },
        { hexcode: "B", label: "b", unicode: "b", order: 1 },
        { hexcode: "C", label: "c", unicode: "c", group: 8 },
      ],
      [{ A: "alpha", C: ["c1", "c2"] }, { A: ["alpha", "arufa"] }],
    );
    expect(list.map((e) => [e.char, e.shortcodes])).toEqual([
      ["c", ["c1", "c2"]],
      ["a", ["alpha", "arufa"]],
    ]);
  });

  it("bundles the Japanese data set", async () => {
    const list = await loadEmojis();
    const grinning = list.find((e) => e.char === "😀");
    expect(grinning?.label).toBe("にっこり笑う");
    expect(grinning?.shortcodes.length).toBeGreaterThan(0);
    expect(list.every((e) => /^[\x20-\x7e]*$/.test(e.shortcodes.join("")))).toBe(true);
  });
});

describe("EmoteCommentInput", () => {
  beforeAll(async () => {
    await loadEmojis();
  });

  function mount(emotes: SiteEmote[] = [emote("kappa"), ...Array.from({ length: 40 }, (_, i) => emote(`zq${i}`)), emote("zq")]) {
    const onSend = vi.fn();
    render(
      <I18nextProvider i18n={createI18n()}>
        <EmoteCommentInput emotes={emotes} placeholder="コメントを入力してください" onSend={onSend} />
      </I18nextProvider>,
    );
    const field = screen.getByRole("textbox", { name: "コメントを入力してください" });
    return { field, onSend };
  }

  /** Puts `text` into the field with the caret at its end, as typing would. */
  function type(field: HTMLElement, text: string) {
    act(() => {
      field.focus();
      const node = document.createTextNode(text);
      field.replaceChildren(node);
      const range = document.createRange();
      range.setStart(node, text.length);
      range.collapse(true);
      const sel = window.getSelection()!;
      sel.removeAllRanges();
      sel.addRange(range);
      fireEvent.input(field);
    });
  }

  it("shows no list after a lone colon and sends on Enter", () => {
    const { field, onSend } = mount();
    type(field, "word:");
    expect(screen.queryByRole("listbox")).toBeNull();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledWith("word:");
    expect(field.childNodes).toHaveLength(0);
  });

  it("lists up to 30 matches after a colon and two letters; Enter inserts the first instead of sending", () => {
    const { field, onSend } = mount();
    type(field, "hi :zq");
    const options = within(screen.getByRole("listbox")).getAllByRole("option");
    expect(options).toHaveLength(MAX_SUGGESTIONS);
    expect(options[0]).toHaveTextContent(":zq:");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
    expect(screen.queryByRole("listbox")).toBeNull();
    const img = field.querySelector("img.emote-comment-input__emote");
    expect(img?.getAttribute("alt")).toBe(":zq:");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledWith("hi :zq:");
  });

  it("completes unicode emoji by shortcode and inserts the character", () => {
    const { field, onSend } = mount([]);
    type(field, ":grinning");
    fireEvent.click(within(screen.getByRole("listbox")).getAllByRole("option")[0]);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledWith("😀");
  });

  it("closes the list on Escape", () => {
    const { field } = mount();
    type(field, ":zq");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("sends nothing for spaces and a line break", () => {
    const { field, onSend } = mount();
    act(() => {
      field.replaceChildren(document.createTextNode("  "), document.createElement("br"), document.createTextNode(" "));
    });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).not.toHaveBeenCalled();
  });

  it("inserts from the panel at the remembered caret and keeps the panel open", () => {
    const { field, onSend } = mount([emote("kappa")]);
    type(field, "gg ");
    fireEvent.keyUp(field);
    fireEvent.click(screen.getByRole("button", { name: "エモートを追加" }));
    const panel = screen.getByRole("dialog", { name: "エモートを追加" });
    fireEvent.click(within(panel).getByTitle(":kappa:"));
    fireEvent.click(within(panel).getByRole("tab", { name: "自然" }));
    expect(within(panel).getAllByRole("button").length).toBeGreaterThan(10);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledWith("gg :kappa:");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("pastes plain text only", () => {
    const { field, onSend } = mount();
    act(() => field.focus());
    fireEvent.paste(field, {
      clipboardData: { getData: (type: string) => (type === "text/plain" ? "<img src=x>" : '<img src="file:///x">') },
    });
    expect(field.querySelector("img")).toBeNull();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onSend).toHaveBeenCalledWith("<img src=x>");
  });

  it("turns the field into text with emotes as shortcuts", () => {
    const root = document.createElement("div");
    const img = document.createElement("img");
    img.setAttribute("data-shortcut", ":wave:");
    const wrapped = document.createElement("div");
    wrapped.append("b", document.createElement("br"));
    root.append("a ", img, wrapped);
    expect(contentText(root)).toBe("a :wave:b");
  });
});
