import Form from "@rjsf/core";
import validator from "@rjsf/validator-ajv8";
import { act, render, screen, within, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import { CookiesTxtSettings, REREAD_DELAY_MS } from "./CookiesTxtSettings";
import { NgUserListWidget, type NgUserPair } from "./NgUserListWidget";

const sites = [
  { site_id: "yt", display_name: "YouTube", plugin_id: "a" },
  { site_id: "tw", display_name: "Twitch", plugin_id: "b" },
  { site_id: "nc", display_name: "Niconico", plugin_id: "c" },
];
const knownUsers = [
  { site_id: "yt", user_id: "solo", display_name: [{ type: "text", text: "Solo" }, { type: "image", url: "x" }] },
  { site_id: "yt", user_id: "twin", display_name: [] },
  { site_id: "tw", user_id: "twin", display_name: [{ type: "text", text: "Twin" }] },
];

function NgForm({ initial, onList }: { initial: NgUserPair[]; onList: (l: NgUserPair[]) => void }) {
  const [data, setData] = useState({ ng_users: initial });
  return (
    <Form
      schema={{ type: "object", properties: { ng_users: { type: "array", items: { type: "object" }, title: "NG" } } }}
      uiSchema={{ ng_users: { "ui:widget": "NgUserListWidget" } }}
      formData={data}
      validator={validator}
      widgets={{ NgUserListWidget }}
      formContext={{ sites }}
      onChange={(e) => {
        setData(e.formData);
        onList(e.formData.ng_users);
      }}
    />
  );
}

function showNgList(initial: NgUserPair[] = []) {
  const bridge = new FakeBridge()
    .handle("get_users", () => knownUsers)
    .handle("get_settings", () => ({ yt: { solo: { nickname: "Nick" } } }));
  setNativeBridge(bridge);
  const onList = vi.fn();
  render(
    <I18nextProvider i18n={createI18n()}>
      <NgForm initial={initial} onList={onList} />
    </I18nextProvider>,
  );
  return { bridge, onList };
}

const entry = () => screen.getByPlaceholderText("ユーザーIDを入力");
const rows = () => screen.queryAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));

describe("NG user list", () => {
  it("adds an id known under one site at once, trimmed, and shows its name and nickname", async () => {
    const { onList } = showNgList();
    await waitFor(() => expect(screen.getByText("登録されたユーザーはいません")).toBeInTheDocument());
    await userEvent.type(entry(), "  solo  {Enter}");
    expect(onList).toHaveBeenLastCalledWith([{ site_id: "yt", user_id: "solo" }]);
    expect(entry()).toHaveValue("");
    await waitFor(() => expect(rows()).toEqual([["YouTube", "Solo", "Nick", "solo", "削除"]]));
  });

  it.each([
    { id: "twin", offered: ["Twitch", "YouTube"] },
    { id: "nobody", offered: ["YouTube", "Twitch", "Niconico"] },
  ])("asks for the site of $id among $offered", async ({ id, offered }) => {
    const { onList } = showNgList();
    await act(async () => {});
    await userEvent.type(entry(), id);
    await userEvent.click(screen.getByRole("button", { name: "追加" }));
    const dialog = screen.getByRole("dialog");
    const choices = within(dialog).getAllByRole("button").map((b) => b.textContent);
    expect(choices.slice(0, -1).sort()).toEqual([...offered].sort());
    await userEvent.click(within(dialog).getByRole("button", { name: "Twitch" }));
    expect(onList).toHaveBeenLastCalledWith([{ site_id: "tw", user_id: id }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("cancelling the site choice adds nothing and keeps the entry", async () => {
    const { onList } = showNgList();
    await act(async () => {});
    await userEvent.type(entry(), "nobody{Enter}");
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "キャンセル" }));
    expect(onList).not.toHaveBeenCalled();
    expect(entry()).toHaveValue("nobody");
  });

  it("adding a listed pair changes nothing but clears the entry; remove drops the row", async () => {
    const { onList } = showNgList([{ site_id: "yt", user_id: "solo" }, { site_id: "gone", user_id: "x" }]);
    await act(async () => {});
    await userEvent.type(entry(), "solo{Enter}");
    expect(onList).toHaveBeenLastCalledWith([{ site_id: "yt", user_id: "solo" }, { site_id: "gone", user_id: "x" }]);
    expect(entry()).toHaveValue("");
    expect(rows()[1]).toEqual(["gone", "（未取得）", "（未設定）", "x", "削除"]);
    await userEvent.click(within(screen.getAllByRole("row")[1]).getByRole("button", { name: "削除" }));
    expect(onList).toHaveBeenLastCalledWith([{ site_id: "gone", user_id: "x" }]);
  });

  it("fills names from arriving comments and nicknames from events for every site", async () => {
    const { bridge } = showNgList([{ site_id: "nc", user_id: "twin" }, { site_id: "tw", user_id: "twin" }]);
    await act(async () => {});
    act(() => {
      bridge.emit("comment-received", [{ site_id: "nc", user_id: "twin", user_name: [{ type: "text", text: "Nico" }] }]);
      bridge.emit("user-nickname-updated", { user_id: "twin", nickname: "T" });
    });
    expect(rows().map((r) => [r[1], r[2]])).toEqual([["Nico", "T"], ["Twin", "T"]]);
  });
});

function showCookies(initialData: unknown, handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const bridge = new FakeBridge().handle("plugin:dialog|open", () => "/home/u/cookies.txt");
  for (const [cmd, h] of Object.entries(handlers)) bridge.handle(cmd, h);
  setNativeBridge(bridge);
  render(
    <I18nextProvider i18n={createI18n()}>
      <CookiesTxtSettings pluginId="cookie-plugin" initialData={initialData} />
    </I18nextProvider>,
  );
  return bridge;
}

describe("cookie-file screen", () => {
  it("registers a chosen file without a name, waits, then shows the re-read entries", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const bridge = showCookies({}, {
        get_settings: () => ({ entries: [{ browser_id: "b1", name: "", path: "/home/u/cookies.txt" }] }),
      });
      expect(screen.getByText("登録済みのファイルはありません")).toBeInTheDocument();
      const register = screen.getByRole("button", { name: "登録" });
      expect(register).toBeDisabled();
      await userEvent.click(screen.getByRole("button", { name: "選択..." }));
      expect(bridge.argsOf("plugin:dialog|open")[0]).toMatchObject({ filters: [{ name: "Cookies", extensions: ["txt"] }] });
      await waitFor(() => expect(register).toBeEnabled());
      await userEvent.click(register);
      expect(bridge.argsOf("update_settings")).toEqual([
        { target: "cookie-plugin", data: { action: "add", name: "", path: "/home/u/cookies.txt" } },
      ]);
      expect(bridge.argsOf("get_settings")).toEqual([]);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(REREAD_DELAY_MS);
      });
      expect(bridge.argsOf("get_settings")).toEqual([{ target: "cookie-plugin" }]);
      expect(await screen.findByText("登録済みファイル（1件）")).toBeInTheDocument();
      expect(screen.getByText("/home/u/cookies.txt")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });

  it("deletes an entry by its browser id, and no second request starts while one runs", async () => {
    let finish: (v: unknown) => void = () => {};
    const bridge = showCookies(
      { entries: [{ browser_id: "b1", name: "Mine", path: "/p/a.txt" }, { browser_id: "b2", name: "", path: "/p/b.txt" }] },
      { update_settings: () => new Promise((done) => (finish = done)) },
    );
    expect(screen.getByText("Mine")).toBeInTheDocument();
    expect(screen.getByText("/p/a.txt")).toBeInTheDocument();
    const [first, second] = screen.getAllByRole("button", { name: "削除" });
    await userEvent.click(first);
    expect(second).toBeDisabled();
    expect(bridge.argsOf("update_settings")).toEqual([{ target: "cookie-plugin", data: { action: "remove", browser_id: "b1" } }]);
    await act(async () => finish(null));
    // The list is read again (empty here) and the screen leaves its busy state;
    // the test ends only after that, so no update lands after the page is gone.
    expect(await screen.findByText("登録済みファイル（0件）")).toBeInTheDocument();
    await act(async () => {});
  });

  it("logs a failed register in the page's language and keeps the chosen path", async () => {
    const bridge = showCookies({}, {
      update_settings: () => {
        throw "plugin said no";
      },
    });
    await userEvent.click(screen.getByRole("button", { name: "選択..." }));
    await waitFor(() => expect(screen.getByDisplayValue("/home/u/cookies.txt")).toBeInTheDocument());
    await userEvent.click(screen.getByRole("button", { name: "登録" }));
    await waitFor(() =>
      expect(bridge.argsOf("frontend_trace")[0]).toMatchObject({
        level: "error",
        message: "cookies.txt の登録に失敗しました: plugin said no",
        fields: { pluginId: "cookie-plugin", path: "/home/u/cookies.txt" },
      }),
    );
    expect(screen.getByDisplayValue("/home/u/cookies.txt")).toBeInTheDocument();
  });
});
