import { describe, expect, it } from "vitest";
import type { ColorInfoSources } from "../theme/colorInfo";
import type { CommentRecord, MessagePart } from "../types";
import { CommentRowMaker } from "./commentRow";
import { testComment } from "../testing/records";

const sources = {
  settingsRef: { current: null },
  connectionMapRef: { current: new Map() },
  siteDisplayNamesRef: { current: new Map() },
  userSettingsRef: { current: {} },
} as unknown as ColorInfoSources;

const record = (id: string, text: MessagePart[]): CommentRecord =>
  testComment(id, { user_name: [{ type: "text", text: "viewer" }], site_id: "site", text, timestamp: 1 });

const emote: MessagePart = { type: "image", url: "https://example.com/e.png", alt: ":e:", width: 22, height: 22 };

describe("CommentRowMaker", () => {
  it.each([
    { name: "a short text", text: [{ type: "text", text: "草" }], sharedList: true, sharedParts: [true] },
    { name: "an emote", text: [emote], sharedList: true, sharedParts: [true] },
    { name: "a long text with an emote", text: [{ type: "text", text: "a comment longer than a short one" }, emote], sharedList: false, sharedParts: [false, true] },
    { name: "a text part with other members", text: [{ type: "text", text: "草", extra: 1 } as MessagePart], sharedList: false, sharedParts: [false] },
    { name: "an emote without its size", text: [{ type: "image", url: "https://example.com/e.png", alt: null } as unknown as MessagePart], sharedList: true, sharedParts: [true] },
    { name: "an image with other members", text: [{ ...emote, site_data: { x: 1 } }], sharedList: false, sharedParts: [false] },
  ] as { name: string; text: MessagePart[]; sharedList: boolean; sharedParts: boolean[] }[])(
    "keeps the message of $name whole and shares only what repeats safely",
    ({ text, sharedList, sharedParts }) => {
      const maker = new CommentRowMaker(sources);
      const copy = () => structuredClone(text);
      const a = maker.make(record("a", copy()));
      const b = maker.make(record("b", copy()));
      expect(a.text).toEqual(text);
      expect(b.text).toEqual(text);
      expect(a.text === b.text).toBe(sharedList);
      expect(a.text.map((p, i) => p === b.text[i])).toEqual(sharedParts);
    },
  );

  it("keeps apart images that differ only in a member missing or null", () => {
    const maker = new CommentRowMaker(sources);
    const bare: MessagePart = { type: "image", url: "https://example.com/e.png" };
    const withNull = { ...bare, alt: null } as unknown as MessagePart;
    expect(maker.make(record("a", [withNull])).text).toEqual([withNull]);
    expect(maker.make(record("b", [bare])).text).toEqual([bare]);
  });
});
