import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import type { Connection } from "../../types";
import { SendForm } from "./SendForm";
import { connection } from "./testConnection";

const SCHEMA = { properties: { text: { type: "string" }, anon: { type: "boolean", title: "Anonymous" }, colour: { type: "string" } } };
let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
  setNativeBridge(bridge);
  bridge.handle("get_comment_schema", () => ({ schema: SCHEMA }));
});

async function mount(connections: Connection[], emotesMap: Record<string, unknown[]> = {}) {
  const view = render(
    <I18nextProvider i18n={createI18n()}>
      <SendForm connections={connections} emotesMap={emotesMap} />
    </I18nextProvider>,
  );
  await act(async () => {});
  return view;
}

async function choose(id: string) {
  fireEvent.change(screen.getByRole("combobox"), { target: { value: id } });
  await act(async () => {});
}

const alerts = () => bridge.argsOf("plugin:dialog|message").map((a) => a.message);
const field = () => screen.getByPlaceholderText("コメントを入力してください");
const sendButton = () => screen.getByRole("button", { name: "送信" });

describe("send form", () => {
  it.each([
    { name: "nothing chosen", conn: connection("c1"), choose: false, reason: "接続を選択してください" },
    { name: "a connecting connection", conn: connection("c1", { status: { type: "Connecting" } }), choose: true, reason: "この接続はまだ接続されていません" },
    {
      name: "a connection refusing posts",
      conn: connection("c1", { comment_availability: { can_post: false, reason: "members only" } }),
      choose: true,
      reason: "members only",
    },
  ])("shows the blocking reason in place of the input: $name", async ({ conn, choose: pick, reason }) => {
    await mount([conn]);
    if (pick) await choose("c1");
    expect(screen.getByTestId("send-blocked")).toHaveTextContent(reason);
    expect(screen.getByTestId("send-blocked")).toHaveAttribute("title", reason);
    expect(screen.queryByPlaceholderText("コメントを入力してください")).toBeNull();
    expect(sendButton()).toBeDisabled();
    expect(sendButton()).toHaveAttribute("title", reason);
  });

  it("sends the trimmed text with the touched options, and empties only the text", async () => {
    await mount([connection("c1")]);
    await choose("c1");
    expect(bridge.argsOf("get_comment_schema")).toEqual([{ connectionId: "c1" }]);
    expect(screen.getAllByRole("checkbox").map((c) => c.parentElement?.textContent)).toEqual(["Anonymous"]);

    fireEvent.change(field(), { target: { value: "  hello  " } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await act(async () => {});
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.change(field(), { target: { value: "two" } });
    fireEvent.click(sendButton());
    await act(async () => {});
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.change(field(), { target: { value: "three" } });
    fireEvent.click(sendButton());
    await act(async () => {});

    expect(bridge.argsOf("send_comment")).toEqual([
      { connectionId: "c1", text: "hello", extra: null },
      { connectionId: "c1", text: "two", extra: { anon: true } },
      { connectionId: "c1", text: "three", extra: { anon: false } },
    ]);
    expect(field()).toHaveValue("");
    expect(screen.getByRole("checkbox")).not.toBeChecked();
  });

  it("alerts on an empty comment and on a failed send, keeping the text", async () => {
    bridge.handle("send_comment", () => {
      throw "site said no";
    });
    await mount([connection("c1")]);
    await choose("c1");
    fireEvent.change(field(), { target: { value: "   " } });
    fireEvent.click(sendButton());
    fireEvent.change(field(), { target: { value: "hi" } });
    fireEvent.click(sendButton());
    await act(async () => {});
    expect(bridge.argsOf("send_comment")).toHaveLength(1);
    expect(alerts()).toEqual(["コメントを入力してください", "コメント送信失敗: site said no"]);
    expect(field()).toHaveValue("hi");
    const logged = bridge.argsOf("frontend_trace").find((a) => a.message === "Failed to send comment");
    expect(logged?.fields).toEqual({ connectionId: "c1", error: "site said no" });
  });

  it("clears text and options when the connection changes, and ignores a late schema", async () => {
    let answer: (v: unknown) => void = () => {};
    await mount([connection("c1"), connection("c2")]);
    await choose("c1");
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.change(field(), { target: { value: "draft" } });
    bridge.handle("get_comment_schema", () => new Promise((r) => (answer = r)));
    await choose("c2");
    expect(field()).toHaveValue("");
    expect(screen.queryByRole("checkbox")).toBeNull();
    bridge.handle("get_comment_schema", () => ({ schema: null }));
    await choose("c1");
    await choose("c2");
    fireEvent.change(field(), { target: { value: "kept" } });
    // The first answer for c2 arrives after c2 was chosen again: it is not the current request.
    await act(async () => answer({ schema: SCHEMA }));
    expect(screen.queryByRole("checkbox")).toBeNull();
    expect(field()).toHaveValue("kept");
  });

  it("logs a failed schema load and offers no options", async () => {
    bridge.handle("get_comment_schema", () => {
      throw "no plugin";
    });
    await mount([connection("c1")]);
    await choose("c1");
    expect(screen.queryByRole("checkbox")).toBeNull();
    const logged = bridge.argsOf("frontend_trace").find((a) => a.message === "get_comment_schema failed");
    expect(logged?.fields).toEqual({ connectionId: "c1", error: "no plugin" });
  });

  it.each([
    { name: "no emote list", emotes: undefined, rich: false },
    { name: "an empty emote list", emotes: [], rich: false },
    { name: "site emotes", emotes: [{ url: "https://x/k.png", shortcuts: [":k:"], search_terms: [] }], rich: true },
  ])("uses the emote field only with site emotes: $name", async ({ emotes, rich }) => {
    await mount([connection("c1")], emotes ? { c1: emotes } : {});
    await choose("c1");
    expect(screen.getByRole("textbox", { name: "コメントを入力してください" }).tagName).toBe(rich ? "DIV" : "INPUT");
  });

  it("empties the emote field before a failed send and still alerts", async () => {
    bridge.handle("send_comment", () => {
      throw "offline";
    });
    await mount([connection("c1")], { c1: [{ url: "https://x/k.png", shortcuts: [":k:"], search_terms: [] }] });
    await choose("c1");
    const box = screen.getByRole("textbox", { name: "コメントを入力してください" });
    act(() => box.replaceChildren(document.createTextNode("hello")));
    fireEvent.click(sendButton());
    await act(async () => {});
    expect(bridge.argsOf("send_comment")).toEqual([{ connectionId: "c1", text: "hello", extra: null }]);
    expect(box.textContent).toBe("");
    expect(alerts()).toEqual(["コメント送信失敗: offline"]);
  });
});
