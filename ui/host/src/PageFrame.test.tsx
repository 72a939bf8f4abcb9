import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "./i18n";
import { PageFrame } from "./PageFrame";
import type { Connection } from "./types";
import type * as Views from "./views";
import { testComment, testConnection } from "./testing/records";

// The views are stand-ins; the tests read what the frame hands them.
const seen: {
  commentList?: Views.CommentsViewProps;
  sidebar?: Views.ConnectionSidebarProps;
  users?: Views.UsersViewProps;
  settings?: { onClose(): void; onApply(): void };
} = {};
vi.mock("./views", async (importOriginal) => {
  const real = await importOriginal<typeof Views>();
  return {
    ...real,
    CommentsView: (props: Views.CommentsViewProps) => {
      seen.commentList = props;
      return real.CommentsView(props);
    },
    ConnectionSidebar: (props: Views.ConnectionSidebarProps) => {
      seen.sidebar = props;
      return real.ConnectionSidebar(props);
    },
    UsersView: (props: Views.UsersViewProps) => {
      seen.users = props;
      return real.UsersView(props);
    },
    SettingsScreen: (props: { onClose(): void; onApply(): void }) => {
      seen.settings = props;
      return real.SettingsScreen(props);
    },
  };
});

const EVENTS = [
  "comment-received",
  "delete-all-by-user",
  "connected",
  "disconnected",
  "connect-failed",
  "site-added",
  "browser-added",
  "browser-removed",
  "connection-added",
  "connection-updated",
  "connection-account-updated",
  "connection-comment-availability-updated",
  "connection-removed",
  "stream-metadata",
  "comment-emotes-updated",
  "plugin-update-available",
  "core-update-required",
  "user-nickname-updated",
  // The title bar follows the window's maximised state.
  "plugin:window|resized",
];

const connection = testConnection;

const comment = testComment;

let bridge: FakeBridge;

beforeEach(() => {
  bridge = new FakeBridge();
  setNativeBridge(bridge);
  for (const key of Object.keys(seen)) delete seen[key as keyof typeof seen];
});

afterEach(() => {
  vi.useRealTimers();
});

/** Lets pending command answers and the state updates they cause settle. */
async function settle(ms = 0) {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms);
    else await new Promise((r) => setTimeout(r, ms));
  });
}

async function mount() {
  const i18n = createI18n();
  const view = render(
    <I18nextProvider i18n={i18n}>
      <PageFrame />
    </I18nextProvider>,
  );
  await settle();
  return { ...view, i18n };
}

const tabNames = () => screen.getAllByRole("tab").map((b) => b.textContent);
const commentGrid = () => within(screen.getByRole("table", { name: "comments" }));
const headers = () => commentGrid().getAllByRole("columnheader").map((h) => h.textContent);
const rowTexts = () =>
  commentGrid()
    .queryAllByRole("row")
    .slice(1)
    .map((r) => within(r).getAllByRole("cell").map((c) => c.textContent).join("|"));
const traces = (message: string) => bridge.argsOf("frontend_trace").filter((a) => a.message === message);

describe("start-up", () => {
  it("registers every listener once and removes all of them on unmount", async () => {
    const { unmount } = await mount();
    expect(bridge.listenedEvents().sort()).toEqual([...EVENTS].sort());
    unmount();
    expect(bridge.listenedEvents()).toEqual([]);
  });

  it.each([
    { name: "saved tabs without comments get it first", saved: ["users", "plugins"], want: ["コメント", "プラグイン", "ユーザー"] },
    { name: "an empty saved list keeps the default", saved: [], want: ["コメント", "アップデート", "プラグイン", "設定"] },
  ])("pinned tabs: $name", async ({ saved, want }) => {
    bridge.handle("get_pinned_tabs", () => saved);
    await mount();
    expect(tabNames()).toEqual(want);
  });

  it("restores the saved column layout", async () => {
    bridge.handle("get_column_settings", () => ({
      order: ["text", "nope", "user_name"],
      widths: { text: 500 },
      visibility: { user_id: true, timestamp: false },
    }));
    await mount();
    expect(headers()).toEqual(["コメント", "ユーザー名", "接続名", "サムネ", "ユーザーID"]);
    expect(seen.commentList?.columns.find((c) => c.key === "text")?.width).toBe(500);
  });

  it("keeps the default columns and logs when the saved layout cannot be read", async () => {
    bridge.handle("get_column_settings", () => {
      throw "Failed to read";
    });
    await mount();
    expect(headers()).toEqual(["接続名", "サムネ", "ユーザー名", "コメント", "投稿日時"]);
    expect(traces("get_column_settings failed")[0]).toMatchObject({ level: "error", fields: { error: "Failed to read" } });
  });

  it("reloads connections and prefetches account info at start and after 1, 3 and 5 seconds", async () => {
    vi.useFakeTimers();
    bridge.handle("get_connections", () => [
      connection("c1", { plugin_id: "p", site_id: "yt", browser_id: "b" }),
      connection("c2", { plugin_id: "p", site_id: "yt", browser_id: "b", account_info: { user_id: "me", display_name: "me" } }),
      connection("c3", { plugin_id: "p", site_id: "yt" }),
    ]);
    await mount();
    const reasons = () => traces("startup account-info prefetch check").map((a) => a.fields);
    expect(reasons()).toEqual([{ reason: "initial-load", connectionCount: 3, targetCount: 1 }]);

    await settle(1000);
    await settle(2000);
    await settle(2000);
    expect(bridge.argsOf("get_connections")).toHaveLength(4);
    expect(reasons().map((f) => (f as { reason: string }).reason)).toEqual([
      "initial-load",
      "startup-retry-1000ms",
      "startup-retry-3000ms",
      "startup-retry-5000ms",
    ]);
    expect(bridge.argsOf("fetch_account_info")).toEqual(Array(4).fill({ connectionId: "c1" }));
  });

  it("stops prefetching a connection once its account has arrived", async () => {
    vi.useFakeTimers();
    let account: Connection["account_info"] = null;
    bridge.handle("get_connections", () => [connection("c1", { plugin_id: "p", site_id: "yt", browser_id: "b", account_info: account })]);
    await mount();
    await settle(1000);
    account = { user_id: "me", display_name: "Me" };
    await settle(4000);
    expect(bridge.argsOf("get_connections")).toHaveLength(4);
    expect(bridge.argsOf("fetch_account_info")).toHaveLength(2);
  });

  it("logs a failed prefetch at warn and goes on", async () => {
    bridge.handle("get_connections", () => [connection("c1", { plugin_id: "p", site_id: "yt", browser_id: "b" })]);
    bridge.handle("fetch_account_info", () => {
      throw "no plugin";
    });
    await mount();
    expect(traces("fetch_account_info failed from startup preload")[0]).toMatchObject({
      level: "warn",
      fields: { reason: "initial-load", connectionId: "c1", error: "no plugin" },
    });
  });

  it("cancels the retry timers on unmount", async () => {
    vi.useFakeTimers();
    const { unmount } = await mount();
    unmount();
    await settle(6000);
    expect(bridge.argsOf("get_connections")).toHaveLength(1);
  });

  it("opens the core update dialog for an update found before the listeners existed", async () => {
    bridge.handle("get_pending_core_update", () => ({ target_version: "0.9.0", channel: "stable", sha256: "ab" }));
    await mount();
    expect(screen.getByRole("alertdialog")).toHaveTextContent("v0.9.0 (stable) へ更新");
  });

  it("switches to the updates tab when the start-up check finds an update", async () => {
    bridge.handle("check_for_updates", () => ({ version: "1.0.0", channel: "beta", sha256: "x" }));
    await mount();
    expect(screen.getByRole("status")).toHaveTextContent("新しいバージョン 1.0.0 (beta) が利用可能です。");
  });
});

describe("comment rows", () => {
  it("shows a burst of events in one update after the 32 ms window", async () => {
    vi.useFakeTimers();
    await mount();
    act(() => {
      bridge.emit("comment-received", [comment("a")]);
      bridge.emit("comment-received", [comment("b"), comment("e", { replaces_id: "a", text: [{ type: "text", text: "edited" }] })]);
    });
    await settle(31);
    expect(rowTexts()).toEqual([]);
    await settle(1);
    expect(rowTexts().map((r) => r.split("|")[3])).toEqual(["edited", "text-b"]);
    expect(seen.commentList?.comments.map((r) => r.id)).toEqual(["a", "b"]);
  });

  it("never shows a deletion and removes its target", async () => {
    vi.useFakeTimers();
    await mount();
    act(() => bridge.emit("comment-received", [comment("a"), comment("b")]));
    await settle(32);
    act(() => bridge.emit("comment-received", [comment("d", { replaces_id: "a", is_visible: false, text: [] })]));
    await settle(32);
    expect(seen.commentList?.comments.map((r) => r.id)).toEqual(["b"]);
  });

  it.each([
    { name: "already shown", waitBetween: true },
    { name: "still waiting for the flush", waitBetween: false },
  ])("delete-all-by-user hides that user's rows $name", async ({ waitBetween }) => {
    vi.useFakeTimers();
    await mount();
    act(() =>
      bridge.emit("comment-received", [comment("a"), comment("b", { user_id: "u2" }), comment("c", { connection_id: "c2" })]),
    );
    if (waitBetween) await settle(32);
    act(() => bridge.emit("delete-all-by-user", { user_id: "u1", connection_id: "c1" }));
    await settle(32);
    expect(seen.commentList?.comments.map((r) => `${r.id}:${r.is_visible}`)).toEqual(["a:false", "b:true", "c:true"]);
  });

  it("drops the rows of a removed connection", async () => {
    vi.useFakeTimers();
    await mount();
    act(() => bridge.emit("comment-received", [comment("a"), comment("b", { connection_id: "c2" })]));
    await settle(32);
    act(() => bridge.emit("connection-removed", { connection_id: "c1" }));
    await settle(32);
    expect(seen.commentList?.comments.map((r) => r.id)).toEqual(["b"]);
  });

  it("renders outside text as text and loads no unsafe image", async () => {
    vi.useFakeTimers();
    await mount();
    act(() =>
      bridge.emit("comment-received", [
        comment("a", {
          text: [
            { type: "text", text: "<img src=x onerror=alert(1)>" },
            { type: "image", url: "javascript:alert(1)", alt: "bad" },
            { type: "image", url: "https://example.invalid/e.png", alt: "ok" },
          ],
          avatar_url: "file:///etc/passwd",
          badges: [{ name: "mod", image_url: "data:text/html,<b>" }],
        }),
      ]),
    );
    await settle(32);
    const row = commentGrid().getAllByRole("row")[1];
    expect(row).toHaveTextContent("<img src=x onerror=alert(1)>");
    expect(within(row).getAllByRole("img").map((i) => i.getAttribute("src"))).toEqual(["https://example.invalid/e.png"]);
    expect(row).toHaveTextContent("mod");
  });
});

describe("events", () => {
  it.each([
    { name: "a known connection files it under its site", connectionId: "c1", key: "yt::u9" },
    { name: "an unknown connection files it under __unknown__", connectionId: "zz", key: "__unknown__::u9" },
  ])("user-nickname-updated: $name", async ({ connectionId, key }) => {
    bridge.handle("get_connections", () => [connection("c1", { site_id: "yt" })]);
    await mount();
    act(() => bridge.emit("user-nickname-updated", { user_id: "u9", nickname: "nick", connection_id: connectionId }));
    await settle();
    expect(seen.commentList?.userSettings).toEqual({ [key]: { nickname: "nick", is_plx_ng: false } });
  });

  it("clears or keeps stream metadata as the events say", async () => {
    bridge.handle("get_connections", () => [connection("c1"), connection("c2")]);
    await mount();
    const meta = () => seen.commentList?.metadataMap;
    act(() => bridge.emit("stream-metadata", { connection_id: "c1", title: "t1", start_time: 10, viewer_count: 1 }));
    act(() => bridge.emit("stream-metadata", { connection_id: "c2", title: "t2" }));
    act(() => bridge.emit("stream-metadata", { connection_id: "c1", clear: true, viewer_count: 2, start_time: 20 }));
    await settle();
    expect(meta()?.c1).toEqual({ connection_id: "c1", viewer_count: 2, start_time: 20 });

    act(() => bridge.emit("disconnected", { connection_id: "c1" }));
    await settle();
    expect(meta()?.c1).toEqual({ connection_id: "c1", viewer_count: 2 });
    expect(meta()?.c2).toEqual({ connection_id: "c2", title: "t2" });

    // c2 is gone at the next reload, and its metadata with it.
    bridge.handle("get_connections", () => [connection("c1")]);
    act(() => bridge.emit("connection-updated", {}));
    await settle();
    expect(Object.keys(meta() ?? {})).toEqual(["c1"]);
  });

  it("the answer that arrives last replaces the list, whichever load started first", async () => {
    await mount();
    const answers: ((list: Connection[]) => void)[] = [];
    bridge.handle("get_connections", () => new Promise<Connection[]>((resolve) => answers.push(resolve)));
    act(() => {
      bridge.emit("connection-updated", {});
      bridge.emit("connection-account-updated", {});
    });
    expect(answers).toHaveLength(2);
    await act(async () => answers[1]([connection("newer")]));
    expect(seen.sidebar?.connections.map((c) => c.name)).toEqual(["newer"]);
    await act(async () => answers[0]([connection("older")]));
    expect(seen.sidebar?.connections.map((c) => c.name)).toEqual(["older"]);
  });

  it("a failed load keeps the list", async () => {
    bridge.handle("get_connections", () => [connection("c1")]);
    await mount();
    bridge.handle("get_connections", () => {
      throw "Command get_connections is not available yet";
    });
    act(() => bridge.emit("connected", { connection_id: "c1" }));
    await settle();
    expect(seen.sidebar?.connections.map((c) => c.name)).toEqual(["c1"]);
    expect(traces("Failed to load connections").at(-1)?.fields).toEqual({ error: "Command get_connections is not available yet" });
  });

  it("adds sites and browsers once and removes browsers by id", async () => {
    bridge.handle("get_sites", () => [{ site_id: "yt", display_name: "YT", plugin_id: "p" }]);
    bridge.handle("get_browsers", () => [{ browser_id: "none", browser_name: "none", display_name: "なし", plugin_id: "n" }]);
    await mount();
    const before = bridge.argsOf("get_connections").length;
    act(() => {
      bridge.emit("site-added", { site_id: "yt", display_name: "dup", plugin_id: "p" });
      bridge.emit("site-added", { site_id: "tw", display_name: "TW", plugin_id: "q" });
      bridge.emit("browser-added", { browser_id: "ff", browser_name: "ff", display_name: "Firefox", plugin_id: "f" });
      bridge.emit("browser-added", { browser_id: "ff", browser_name: "ff", display_name: "again", plugin_id: "f" });
      bridge.emit("browser-removed", { browser_id: "none" });
    });
    await settle();
    expect(bridge.argsOf("get_connections").length).toBe(before + 2);
    expect(traces("site-added event received")).toHaveLength(2);
    expect(seen.sidebar?.sites.map((s) => s.display_name)).toEqual(["YT", "TW"]);
    expect(seen.sidebar?.browsers.map((b) => b.display_name)).toEqual(["Firefox"]);
  });
});

describe("user settings", () => {
  it("saves the whole map, nested by site, after each change", async () => {
    bridge.handle("get_settings", ({ target }) =>
      target === "user_settings" ? { yt: { u1: { nickname: "a", is_plx_ng: false } } } : {},
    );
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "⋯" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "ユーザー" }));
    act(() => seen.users?.onColorChange("tw", "x::y", "bgColor", "#123456"));
    act(() => seen.users?.onNicknameChange("yt", "u1", "b"));
    await settle();
    expect(bridge.argsOf("update_settings").at(-1)).toEqual({
      target: "user_settings",
      data: {
        yt: { u1: { nickname: "b", is_plx_ng: false } },
        tw: { "x::y": { nickname: "", is_plx_ng: false, bgColor: "#123456" } },
      },
    });
  });
});

describe("pinning", () => {
  it("pins and unpins from the overflow menu and saves the list", async () => {
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "⋯" }));
    fireEvent.click(screen.getByRole("button", { name: "ユーザー ☆" }));
    fireEvent.click(screen.getByRole("button", { name: "アップデート ★" }));
    fireEvent.click(screen.getByRole("button", { name: "コメント ★" }));
    expect(bridge.argsOf("save_pinned_tabs")).toEqual([
      { tabs: ["comments", "updates", "plugins", "settings", "users"] },
      { tabs: ["comments", "plugins", "settings", "users"] },
    ]);
    expect(tabNames()).toEqual(["コメント", "プラグイン", "設定", "ユーザー"]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("columns", () => {
  it("saves the layout after a resize or a visibility change", async () => {
    await mount();
    act(() => seen.commentList?.onColumnResize("user_name", 210));
    act(() => seen.commentList?.onColumnVisibilityChange("user_id", true));
    const saved = bridge.argsOf("save_column_settings").map((a) => a.settings as { widths: object; visibility: object });
    expect(saved).toHaveLength(2);
    expect(saved[1]).toEqual({
      order: ["connection_name", "avatar_url", "user_name", "user_id", "text", "timestamp"],
      widths: { connection_name: 150, avatar_url: 48, user_name: 210, user_id: 150, text: 400, timestamp: 150 },
      visibility: { connection_name: true, avatar_url: true, user_name: true, user_id: true, text: true, timestamp: true },
    });
  });
});

describe("language", () => {
  it("relabels tabs, columns and times when the core setting changes, without a reload", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(0);
    let language = "ja";
    bridge.handle("get_settings", ({ target }) => (target === "core" ? { language } : {}));
    await mount();
    act(() => bridge.emit("comment-received", [comment("a", { timestamp: 13 * 3600 + 5 * 60 })]));
    await settle(32);
    const time = (locale: string) => new Date((13 * 3600 + 5 * 60) * 1000).toLocaleTimeString(locale);
    expect(tabNames()[0]).toBe("コメント");
    expect(rowTexts()[0].split("|").at(-1)).toBe(time("ja-JP"));

    language = "en";
    fireEvent.click(screen.getByRole("tab", { name: "設定" }));
    act(() => seen.settings?.onApply());
    await settle();
    expect(tabNames()).toEqual(["Comments", "Updates", "Plugins", "Settings"]);
    fireEvent.click(screen.getByRole("tab", { name: "Comments" }));
    expect(headers()).toEqual(["Connection", "Avatar", "User Name", "Comment", "Time"]);
    expect(rowTexts()[0].split("|").at(-1)).toBe(time("en-US"));
  });
});
