import { describe, expect, it } from "vitest";
import { createI18n, resources } from ".";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === "string") out[prefix + k] = v;
    else Object.assign(out, flatten(v, `${prefix}${k}.`));
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/{{\s*(\w+)\s*}}/g)].map((m) => m[1]).sort();

describe("translations", () => {
  const ja = flatten(resources.ja.translation as unknown as Tree);
  const en = flatten(resources.en.translation as unknown as Tree);

  it("carry the same keys and the same placeholders in both languages", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ja).sort());
    const mismatched = Object.keys(ja).filter((k) => placeholders(ja[k]).join() !== placeholders(en[k]).join());
    expect(mismatched).toEqual([]);
  });

  it.each([
    { lng: "ja", key: "tabs.ng-words", want: "NGワード" },
    { lng: "en", key: "tabs.ng-words", want: "NG Words" },
    { lng: "fr", key: "tabs.settings", want: "設定" },
  ])("$lng: $key reads $want", async ({ lng, key, want }) => {
    const i18n = createI18n();
    await i18n.changeLanguage(lng);
    expect(i18n.t(key)).toBe(want);
  });

  it("starts in Japanese and inserts values without escaping them", () => {
    const i18n = createI18n();
    expect(i18n.language).toBe("ja");
    expect(i18n.t("app.updateCheckFailed", { error: "<b>&</b>" })).toBe("更新確認失敗: <b>&</b>");
  });
});
