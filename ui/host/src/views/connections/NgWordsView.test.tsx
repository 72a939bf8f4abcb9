import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import { NgWordsView } from "./NgWordsView";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  setNativeBridge(bridge);
});

async function mount(ngWords: string[], language = "ja") {
  const i18n = createI18n();
  await i18n.changeLanguage(language);
  const onWordsChange = vi.fn();
  render(
    <I18nextProvider i18n={i18n}>
      <NgWordsView ngWords={ngWords} onWordsChange={onWordsChange} />
    </I18nextProvider>,
  );
  return onWordsChange;
}

const field = () => screen.getByRole("textbox") as HTMLInputElement;

describe("NG words", () => {
  it.each([
    { name: "a padded word is trimmed and appended", list: ["foo"], typed: "  bar ", want: ["foo", "bar"] },
    { name: "a padded copy of a listed word changes nothing", list: ["foo"], typed: " foo ", want: null },
    { name: "the same word in other case is added", list: ["foo"], typed: "Foo", want: ["foo", "Foo"] },
  ])("$name", async ({ list, typed, want }) => {
    const onWordsChange = await mount(list);
    fireEvent.change(field(), { target: { value: typed } });
    await act(async () => fireEvent.keyDown(field(), { key: "Enter" }));
    if (want === null) {
      expect(bridge.argsOf("save_ng_words")).toEqual([]);
      expect(onWordsChange).not.toHaveBeenCalled();
    } else {
      expect(bridge.argsOf("save_ng_words")).toEqual([{ words: want }]);
      expect(onWordsChange).toHaveBeenCalledWith(want);
      expect(field().value).toBe("");
    }
  });

  it.each([
    { language: "ja", add: "追加" },
    { language: "en", add: "Add" },
  ])("the add button waits for a non-blank word ($language)", async ({ language, add }) => {
    await mount([], language);
    const button = screen.getByRole("button", { name: add });
    expect(button).toBeDisabled();
    fireEvent.change(field(), { target: { value: "   " } });
    expect(button).toBeDisabled();
    fireEvent.change(field(), { target: { value: " x" } });
    expect(button).toBeEnabled();
  });

  it.each([
    { language: "ja", empty: "NGワードはまだ登録されていません。" },
    { language: "en", empty: "No NG words registered yet." },
  ])("an empty list says so ($language)", async ({ language, empty }) => {
    await mount([], language);
    expect(screen.getByText(empty)).toBeInTheDocument();
  });

  it("delete saves the list without every copy of the word", async () => {
    const onWordsChange = await mount(["a", "b", "a"]);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: "削除" })[0]));
    expect(bridge.argsOf("save_ng_words")).toEqual([{ words: ["b"] }]);
    expect(onWordsChange).toHaveBeenCalledWith(["b"]);
  });

  it("a failed save leaves the frame's list and the field as they were", async () => {
    bridge.handle("save_ng_words", () => {
      throw "Command save_ng_words is not available yet";
    });
    const onWordsChange = await mount(["a"]);
    fireEvent.change(field(), { target: { value: "b" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "追加" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "削除" })));
    expect(onWordsChange).not.toHaveBeenCalled();
    expect(field().value).toBe("b");
  });

  it("shows the words as text", async () => {
    await mount(["<img src=x onerror=alert(1)>"]);
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeInTheDocument();
    expect(screen.queryByRole("img")).toBeNull();
  });
});
