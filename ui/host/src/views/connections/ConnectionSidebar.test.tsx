import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useEffect, useRef } from "react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { useConnectionData } from "../../frame/useConnectionData";
import { createI18n } from "../../i18n";
import type { BrowserEntry, Connection, CoreSettings, SiteEntry } from "../../types";
import { ConnectionSidebar, type ConnectionSidebarHandle } from "./ConnectionSidebar";
import { DISCORD_SITE_ID, PRIVATE_TWITCASTING_SITE_ID } from "./connectionRules";
import { testConnection } from "../../testing/records";

const SITES: SiteEntry[] = [
  { site_id: "yt", display_name: "YouTube", plugin_id: "p-yt" },
  { site_id: "tw", display_name: "Twitch", plugin_id: "p-tw" },
];
const BROWSERS: BrowserEntry[] = [
  { browser_id: "none_00000000-0000-0000-0000-000000000000", browser_name: "none", display_name: "なし", plugin_id: "" },
  { browser_id: "ff", browser_name: "firefox", display_name: "Firefox", plugin_id: "p-ff" },
];

function conn(id: string, extra: Partial<Connection> = {}): Connection {
  return testConnection(id, { input_info: "", ...extra });
}

let bridge: FakeBridge;
let stored: Connection[];
let handle: { current: ConnectionSidebarHandle | null };

beforeEach(() => {
  bridge = new FakeBridge();
  stored = [];
  bridge.handle("get_connections", () => stored);
  bridge.handle("get_sites", () => SITES);
  bridge.handle("get_browsers", () => BROWSERS);
  setNativeBridge(bridge);
  vi.spyOn(window, "alert").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** The frame's real connection state around the panel. */
function Harness({ coreSettings, coreSettingsRef }: { coreSettings: CoreSettings | null; coreSettingsRef: { current: CoreSettings | null } }) {
  const data = useConnectionData();
  const ref = useRef<ConnectionSidebarHandle>(null);
  handle = ref;
  useEffect(() => {
    void data.reloadConnections();
    void data.loadSitesAndBrowsers();
  }, []);
  return (
    <ConnectionSidebar
      ref={ref}
      connections={data.connections}
      sites={data.sites}
      browsers={data.browsers}
      connectingIds={data.connectingIds}
      coreSettings={coreSettings}
      coreSettingsRef={coreSettingsRef}
      onConnectionsReload={data.reloadConnections}
      onConnectionsChange={data.setConnections}
      onConnectingIdsChange={data.setConnectingIds}
    />
  );
}

async function settle(ms = 0) {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(ms);
    else await new Promise((r) => setTimeout(r, ms));
  });
}

async function mount(
  connections: Connection[],
  { language = "ja", coreSettings = null as CoreSettings | null } = {},
) {
  stored = connections;
  const i18n = createI18n();
  await i18n.changeLanguage(language);
  const coreSettingsRef = { current: coreSettings };
  const view = render(
    <I18nextProvider i18n={i18n}>
      <Harness coreSettings={coreSettings} coreSettingsRef={coreSettingsRef} />
    </I18nextProvider>,
  );
  await settle();
  bridge.calls.length = 0;
  return { ...view, coreSettingsRef, i18n };
}

const card = (id: string) => document.querySelector(`[data-connection-id="${id}"]`) as HTMLElement;
const inCard = (id: string) => within(card(id));
const commands = () => bridge.calls.filter((c) => c.cmd !== "frontend_trace");
const traces = (message: string) => bridge.argsOf("frontend_trace").filter((a) => a.message === message);
const button = (id: string, name: string) => inCard(id).getByRole("button", { name });

describe("card state", () => {
  it.each([
    { language: "ja", status: "Pending", text: "プラグイン読込中...", dot: "#eab308" },
    { language: "en", status: "Pending", text: "Loading plugin...", dot: "#eab308" },
    { language: "ja", status: "Error", text: "エラー", dot: "#ef4444" },
    { language: "en", status: "Connected", text: "Connected", dot: "#22c55e" },
    { language: "ja", status: "Reconnecting", text: "不明", dot: "#9ca3af" },
  ])("$status in $language shows “$text”", async ({ language, status, text, dot }) => {
    await mount([conn("c1", { status: { type: status }, site_id: "yt", url: "https://x" })], { language });
    const shown = card("c1").querySelector("[data-status]") as HTMLElement;
    expect(shown).toHaveTextContent(text);
    expect(shown.querySelector("[data-dot]")?.getAttribute("data-dot")).toBe(dot);
  });

  it.each([
    { language: "ja", connect: "接続" },
    { language: "en", connect: "Connect" },
  ])("a Pending card with site and URL cannot connect ($language)", async ({ language, connect }) => {
    await mount([conn("c1", { status: { type: "Pending" }, site_id: "yt", url: "https://x" })], { language });
    expect(button("c1", connect)).toBeDisabled();
  });

  it.each([
    { name: "created, ready", c: { site_id: "yt", url: "u" }, connect: true, disconnect: false, remove: true, lists: true },
    { name: "no URL", c: { site_id: "yt" }, connect: false, disconnect: false, remove: true, lists: true },
    { name: "no site", c: { url: "u" }, connect: false, disconnect: false, remove: true, lists: true },
    { name: "connecting", c: { site_id: "yt", url: "u", status: { type: "Connecting" } }, connect: true, disconnect: true, remove: false, lists: false },
    { name: "connected", c: { site_id: "yt", url: "u", status: { type: "Connected" } }, connect: false, disconnect: true, remove: false, lists: false },
    { name: "disconnected", c: { site_id: "yt", url: "u", status: { type: "Disconnected" } }, connect: true, disconnect: false, remove: true, lists: true },
  ])("buttons and lists: $name", async ({ c, connect, disconnect, remove, lists }) => {
    await mount([conn("c1", c as Partial<Connection>)]);
    expect(button("c1", "接続")).toHaveProperty("disabled", !connect);
    expect(button("c1", "切断")).toHaveProperty("disabled", !disconnect);
    expect(button("c1", "削除")).toHaveProperty("disabled", !remove);
    for (const list of inCard("c1").getAllByRole("combobox")) expect(list).toHaveProperty("disabled", !lists);
  });

  it("shows the first cookie source for a connection without one and stores nothing", async () => {
    await mount([conn("c1")]);
    const [site, browser] = inCard("c1").getAllByRole("combobox") as HTMLSelectElement[];
    expect(site.value).toBe("");
    expect(within(site).getAllByRole("option").map((o) => o.textContent)).toEqual(["選択してください", "YouTube", "Twitch"]);
    expect(browser.value).toBe(BROWSERS[0].browser_id);
    expect(within(browser).getAllByRole("option").map((o) => o.textContent)).toEqual(["なし", "Firefox"]);
    expect(commands()).toEqual([]);
  });

  it("shows plugin-supplied names as text and no unsafe avatar", async () => {
    await mount([
      conn("c1", { name: "<b>n</b>", account_info: { user_id: "u", display_name: "<img src=x onerror=alert(1)>", avatar_url: "javascript:alert(1)" } }),
    ]);
    stored = [];
    expect(card("c1").querySelector("[data-account]")).toHaveTextContent("<img src=x onerror=alert(1)>");
    expect(card("c1").querySelectorAll("img")).toHaveLength(0);
    expect((card("c1").querySelector("[data-field=name]") as HTMLInputElement).value).toBe("<b>n</b>");
  });

  it("counts the connections, and says when there are none", async () => {
    const { unmount } = await mount([conn("a"), conn("b")], { language: "en" });
    expect(screen.getByText("Connections: 2")).toBeInTheDocument();
    unmount();
    await mount([]);
    expect(screen.getByText("接続がありません")).toBeInTheDocument();
    expect(screen.getByText("接続数: 0")).toBeInTheDocument();
  });
});

describe("secret fields", () => {
  it("a Discord card needs a bot token: typing one enables connect at once, leaving the field saves only it", async () => {
    await mount([conn("c1", { site_id: DISCORD_SITE_ID, url: "123456789012345678" })]);
    expect(inCard("c1").getByLabelText("チャンネルID")).toHaveAttribute("placeholder", "000000000000000000");
    const token = inCard("c1").getByLabelText("Bot Token") as HTMLInputElement;
    expect(token.type).toBe("password");
    expect(button("c1", "接続")).toBeDisabled();

    fireEvent.change(token, { target: { value: "s3cret-token" } });
    expect(button("c1", "接続")).toBeEnabled();
    expect(commands()).toEqual([]);

    fireEvent.blur(token);
    await settle();
    expect(bridge.argsOf("update_connection_settings")).toEqual([
      { connectionId: "c1", url: null, browserId: null, advancedSettings: null, inputState: { bot_token: "s3cret-token" } },
    ]);

    bridge.handle("update_connection_settings", () => {
      throw "save failed";
    });
    fireEvent.blur(token);
    await settle();
    expect(traces("Failed to update bot_token")[0]?.fields).toEqual({ connectionId: "c1", error: "save failed" });
    expect(JSON.stringify(bridge.argsOf("frontend_trace"))).not.toContain("s3cret-token");
  });

  it("the private site asks for a passphrase, and the eye button shows it as text", async () => {
    await mount([conn("c1", { site_id: PRIVATE_TWITCASTING_SITE_ID, input_state: { url: "", password: "pw" } })], {
      language: "en",
    });
    const field = inCard("c1").getByLabelText("Passphrase") as HTMLInputElement;
    expect(field.value).toBe("pw");
    expect(field.type).toBe("password");
    const eye = card("c1").querySelector("[data-secret-toggle]") as HTMLButtonElement;
    expect(eye.tabIndex).toBe(-1);
    fireEvent.click(eye);
    expect(field.type).toBe("text");
    expect(inCard("c1").getByLabelText("URL")).toBeInTheDocument();
  });
});

describe("URL field", () => {
  it("typing and leaving stores the URL without detecting a site", async () => {
    await mount([conn("c1")]);
    const url = inCard("c1").getByLabelText("URL");
    fireEvent.change(url, { target: { value: "https://example.invalid/live" } });
    fireEvent.blur(url);
    await settle();
    expect(commands().map((c) => c.cmd)).toEqual(["update_connection_settings"]);
    expect(bridge.argsOf("update_connection_settings")[0]).toEqual({
      connectionId: "c1",
      url: "https://example.invalid/live",
      browserId: null,
      advancedSettings: null,
    });
  });

  it.each([
    { name: "a recognised URL sets the site and reloads", detected: "tw", want: ["update_connection_settings", "detect_url", "set_connection_site", "get_connections"] },
    { name: "an unknown URL only stores it", detected: null, want: ["update_connection_settings", "detect_url"] },
  ])("paste: $name", async ({ detected, want }) => {
    vi.useFakeTimers();
    await mount([conn("c1")]);
    bridge.handle("detect_url", () => detected);
    const url = inCard("c1").getByLabelText("URL") as HTMLInputElement;
    fireEvent.paste(url);
    // The web view inserts the text after the paste event.
    fireEvent.change(url, { target: { value: "https://twitch.invalid/x" } });
    await settle(0);
    expect(commands().map((c) => c.cmd)).toEqual(want);
    expect(bridge.argsOf("update_connection_settings")[0]).toMatchObject({ url: "https://twitch.invalid/x" });
    expect(bridge.argsOf("detect_url")).toEqual([{ url: "https://twitch.invalid/x" }]);
    if (detected) expect(bridge.argsOf("set_connection_site")).toEqual([{ connectionId: "c1", siteId: "tw" }]);
  });

  it("a reload while the URL is typed keeps the typed text, which leaving then stores", async () => {
    await mount([conn("a"), conn("b", { url: "https://b.invalid/1" })]);
    const url = inCard("a").getByLabelText("URL") as HTMLInputElement;
    fireEvent.change(url, { target: { value: "https://example.invalid/li" } });
    stored = [conn("a"), conn("b", { url: "https://b.invalid/2" })];
    fireEvent.click(screen.getByRole("button", { name: "+ 接続を追加" }));
    await settle();
    expect(url.value).toBe("https://example.invalid/li");
    expect((inCard("b").getByLabelText("URL") as HTMLInputElement).value).toBe("https://b.invalid/2");
    fireEvent.blur(url);
    await settle();
    expect(bridge.argsOf("update_connection_settings")).toEqual([
      { connectionId: "a", url: "https://example.invalid/li", browserId: null, advancedSettings: null },
    ]);
  });

  it("a failed detection is logged", async () => {
    vi.useFakeTimers();
    await mount([conn("c1")]);
    bridge.handle("detect_url", () => {
      throw "URL検出チャンネルが閉じました";
    });
    const url = inCard("c1").getByLabelText("URL");
    fireEvent.paste(url);
    fireEvent.change(url, { target: { value: "x" } });
    await settle(0);
    expect(traces("Failed to detect URL")[0]?.fields).toEqual({ connectionId: "c1", error: "URL検出チャンネルが閉じました" });
  });

  it("the context menu's paste stores and detects; its failure becomes a system row", async () => {
    await mount([conn("c1")]);
    bridge.handle("detect_url", () => "yt");
    const readText = vi.fn(async () => "https://yt.invalid/v");
    Object.defineProperty(navigator, "clipboard", { value: { readText, writeText: vi.fn() }, configurable: true });
    const url = inCard("c1").getByLabelText("URL");
    fireEvent.contextMenu(url, { clientX: 10, clientY: 20 });
    expect(within(screen.getByRole("menu")).getAllByRole("menuitem").map((i) => i.textContent)).toEqual([
      "すべて選択",
      "コピー",
      "切り取り",
      "貼り付け",
    ]);
    fireEvent.click(screen.getByRole("menuitem", { name: "貼り付け" }));
    await settle();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(commands().map((c) => c.cmd)).toEqual(["update_connection_settings", "detect_url", "set_connection_site", "get_connections"]);

    bridge.calls.length = 0;
    readText.mockRejectedValueOnce(new Error("denied"));
    fireEvent.contextMenu(url);
    fireEvent.click(screen.getByRole("menuitem", { name: "貼り付け" }));
    await settle();
    expect(traces("Failed to paste URL")[0]).toMatchObject({ level: "warn", fields: { connectionId: "c1", error: "denied" } });
    expect(bridge.argsOf("emit_system_notice")).toEqual([{ connectionId: "c1", text: "URLの貼り付けに失敗しました: denied" }]);
  });

  it("cut keeps the text when the clipboard refuses it", async () => {
    await mount([conn("c1", { url: "abcdef" })]);
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText, readText: vi.fn() }, configurable: true });
    const url = inCard("c1").getByLabelText("URL") as HTMLInputElement;
    url.setSelectionRange(1, 3);
    fireEvent.contextMenu(url);
    fireEvent.click(screen.getByRole("menuitem", { name: "切り取り" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith("bc");
    expect(url.value).toBe("adef");
    expect(bridge.argsOf("update_connection_settings")).toEqual([{ connectionId: "c1", url: "adef", browserId: null, advancedSettings: null }]);

    writeText.mockRejectedValueOnce(new Error("no clipboard"));
    url.setSelectionRange(0, 2);
    fireEvent.contextMenu(url);
    fireEvent.click(screen.getByRole("menuitem", { name: "切り取り" }));
    await settle();
    expect(url.value).toBe("adef");
    expect(bridge.argsOf("update_connection_settings")).toHaveLength(1);
  });
});

describe("site and cookie source", () => {
  it("a chosen site is set in the list and fetches the account when a cookie source is set", async () => {
    await mount([conn("c1", { browser_id: "ff" })]);
    fireEvent.change(inCard("c1").getAllByRole("combobox")[0], { target: { value: "tw" } });
    await settle();
    expect(commands().map((c) => c.cmd)).toEqual(["set_connection_site", "fetch_account_info"]);
    expect((inCard("c1").getAllByRole("combobox")[0] as HTMLSelectElement).value).toBe("tw");
    expect(traces("fetch_account_info invoked from site change")).toHaveLength(1);
  });

  it.each([
    { language: "ja", text: "サイトの設定に失敗しました" },
    { language: "en", text: "Failed to set the site" },
  ])("a refused site shows an alert ($language)", async ({ language, text }) => {
    await mount([conn("c1")], { language });
    bridge.handle("set_connection_site", () => {
      throw "Unknown site";
    });
    fireEvent.change(inCard("c1").getAllByRole("combobox")[0], { target: { value: "tw" } });
    await settle();
    expect(window.alert).toHaveBeenCalledWith(text);
    expect(traces("set_connection_site failed")[0]?.fields).toEqual({ connectionId: "c1", siteId: "tw", error: "Unknown site" });
  });

  it("a chosen cookie source is stored, the list reloaded, then the account fetched", async () => {
    await mount([conn("c1", { site_id: "yt" })]);
    fireEvent.change(inCard("c1").getAllByRole("combobox")[1], { target: { value: "ff" } });
    await settle();
    expect(commands()).toEqual([
      { cmd: "update_connection_settings", args: { connectionId: "c1", url: null, browserId: "ff", advancedSettings: null } },
      { cmd: "get_connections", args: {} },
      { cmd: "fetch_account_info", args: { connectionId: "c1" } },
    ]);
  });

  it("a refused cookie source shows its alert", async () => {
    await mount([conn("c1", { site_id: "yt" })]);
    bridge.handle("update_connection_settings", () => {
      throw "no";
    });
    fireEvent.change(inCard("c1").getAllByRole("combobox")[1], { target: { value: "ff" } });
    await settle();
    expect(window.alert).toHaveBeenCalledWith("ブラウザの設定に失敗しました");
    expect(bridge.argsOf("fetch_account_info")).toEqual([]);
  });
});

describe("connect, disconnect, remove", () => {
  it("a failed connect is logged and leaves the card connectable, without an alert", async () => {
    await mount([conn("c1", { site_id: "yt", url: "u" })]);
    bridge.handle("connect", () => {
      throw "Connection is pending";
    });
    fireEvent.click(button("c1", "接続"));
    await settle();
    expect(traces("Failed to connect")[0]?.fields).toEqual({ connectionId: "c1", error: "Connection is pending" });
    expect(button("c1", "接続")).toBeEnabled();
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("a started connect keeps the button disabled until the frame hears back", async () => {
    await mount([conn("c1", { site_id: "yt", url: "u" })]);
    fireEvent.click(button("c1", "接続"));
    fireEvent.click(button("c1", "接続"));
    await settle();
    expect(bridge.argsOf("connect")).toEqual([{ connectionId: "c1" }]);
    expect(button("c1", "接続")).toBeDisabled();
  });

  it.each([
    { name: "connected at the core", error: "接続中の接続は削除できません: c1", language: "ja", alert: "接続中の接続は削除できません。切断してから削除してください。", reloads: 0 },
    { name: "connected at the core", error: "接続中の接続は削除できません: c1", language: "en", alert: "Cannot remove a connected connection. Disconnect it first.", reloads: 0 },
    { name: "already gone", error: "接続が見つかりません: c1", language: "ja", alert: null, reloads: 1 },
    { name: "any other failure", error: "Mailbox has closed", language: "en", alert: "Failed to remove connection: Mailbox has closed", reloads: 0 },
  ])("a refused remove, $name ($language)", async ({ error, language, alert, reloads }) => {
    await mount([conn("c1")], { language });
    bridge.handle("remove_connection", () => {
      throw error;
    });
    fireEvent.click(button("c1", language === "ja" ? "削除" : "Delete"));
    await settle();
    if (alert) expect(window.alert).toHaveBeenCalledWith(alert);
    else expect(window.alert).not.toHaveBeenCalled();
    expect(bridge.argsOf("get_connections")).toHaveLength(reloads);
    expect(button("c1", language === "ja" ? "削除" : "Delete")).toBeEnabled();
  });

  it("one remove at a time per connection, then the list is loaded again", async () => {
    await mount([conn("c1")]);
    let finish!: () => void;
    bridge.handle("remove_connection", () => new Promise<void>((r) => (finish = r)));
    fireEvent.click(button("c1", "削除"));
    expect(button("c1", "削除")).toBeDisabled();
    fireEvent.click(button("c1", "削除"));
    stored = [];
    await act(async () => finish());
    await settle();
    expect(bridge.argsOf("remove_connection")).toEqual([{ connectionId: "c1" }]);
    expect(card("c1")).toBeNull();
  });
});

describe("names", () => {
  it("renames on leaving the field only when the name changed, untrimmed", async () => {
    await mount([conn("c1", { name: "old" })]);
    const name = card("c1").querySelector("[data-field=name]") as HTMLInputElement;
    fireEvent.focus(name);
    fireEvent.blur(name);
    expect(bridge.argsOf("rename_connection")).toEqual([]);
    fireEvent.focus(name);
    fireEvent.change(name, { target: { value: " new " } });
    fireEvent.blur(name);
    await settle();
    expect(bridge.argsOf("rename_connection")).toEqual([{ connectionId: "c1", newName: " new " }]);
  });

  it("a reload keeps the text being typed and refreshes the other names", async () => {
    await mount([conn("a", { name: "A" }), conn("b", { name: "B" })]);
    const nameA = card("a").querySelector("[data-field=name]") as HTMLInputElement;
    fireEvent.focus(nameA);
    fireEvent.change(nameA, { target: { value: "typing" } });
    stored = [conn("a", { name: "A2" }), conn("b", { name: "B2" })];
    fireEvent.click(screen.getByRole("button", { name: "+ 接続を追加" }));
    await settle();
    expect(bridge.argsOf("add_connection")).toEqual([{}]);
    expect(nameA.value).toBe("typing");
    expect((card("b").querySelector("[data-field=name]") as HTMLInputElement).value).toBe("B2");
  });
});

describe("colours", () => {
  const colorMode = { enable_color_by_plugin_or_connection: true, color_mode: "connection" };

  it.each([
    { name: "site mode", settings: { enable_color_by_plugin_or_connection: true, color_mode: "site" }, shown: false },
    { name: "colouring off", settings: { color_mode: "connection" }, shown: false },
    { name: "connection mode", settings: colorMode, shown: true },
  ])("the colour row: $name", async ({ settings, shown }) => {
    await mount([conn("c1")], { coreSettings: settings });
    expect(inCard("c1").queryByLabelText("背景色") !== null).toBe(shown);
  });

  it("takes only full colour codes and sends the whole advanced settings", async () => {
    await mount([conn("c1", { advanced_settings: { other: 1, textColor: "#000000" } })], { coreSettings: colorMode });
    const bg = inCard("c1").getByLabelText("背景色") as HTMLInputElement;
    expect(bg.value).toBe("#1f2937");
    for (const partial of ["#", "#1", "#12345", "red"]) fireEvent.change(bg, { target: { value: partial } });
    expect(bridge.argsOf("update_connection_settings")).toEqual([]);
    expect(bg.value).toBe("#1f2937");
    fireEvent.change(bg, { target: { value: "#A1b2C3" } });
    await settle();
    expect(bg.value).toBe("#A1b2C3");
    expect(bridge.argsOf("update_connection_settings")).toEqual([
      { connectionId: "c1", url: null, browserId: null, advancedSettings: { other: 1, textColor: "#000000", bgColor: "#A1b2C3" } },
    ]);
  });
});

describe("reordering", () => {
  const ids = () => [...document.querySelectorAll("[data-connection-id]")].map((n) => n.getAttribute("data-connection-id"));
  const drag = (from: string, to: string) => {
    const handle = inCard(from).getByTitle("ドラッグして並び替え");
    fireEvent.dragStart(handle);
    fireEvent.dragOver(card(to));
    fireEvent.drop(card(to));
    fireEvent.dragEnd(handle);
  };

  it.each([
    { name: "down onto a later card places it below", from: "a", to: "c", want: ["b", "c", "a", "d"] },
    { name: "up onto an earlier card places it above", from: "d", to: "b", want: ["a", "d", "b", "c"] },
    { name: "onto the next card swaps them", from: "b", to: "c", want: ["a", "c", "b", "d"] },
  ])("$name", async ({ from, to, want }) => {
    await mount(["a", "b", "c", "d"].map((id) => conn(id)));
    drag(from, to);
    await settle();
    expect(ids()).toEqual(want);
    expect(bridge.argsOf("reorder_connections")).toEqual([{ connectionIds: want }]);
  });

  it("dropping a card on itself calls nothing", async () => {
    await mount(["a", "b"].map((id) => conn(id)));
    drag("a", "a");
    await settle();
    expect(commands()).toEqual([]);
  });

  it("a refused order is replaced by what the core holds", async () => {
    await mount(["a", "b", "c"].map((id) => conn(id)));
    bridge.handle("reorder_connections", () => {
      throw "Invalid connection_id: x";
    });
    drag("a", "c");
    await settle();
    expect(traces("Failed to reorder connections")).toHaveLength(1);
    expect(ids()).toEqual(["a", "b", "c"]);
  });
});

describe("width and collapsing", () => {
  const panel = () => document.querySelector("aside") as HTMLElement;

  it.each([
    { stored: 150, want: 320 },
    { stored: 700, want: 320 },
    { stored: "400", want: 320 },
    { stored: 200, want: 200 },
    { stored: 600, want: 600 },
    { stored: 455, want: 455 },
  ])("a stored width of $stored gives $want px", async ({ stored: width, want }) => {
    await mount([], { coreSettings: { sidebar_width: width } });
    expect(panel().style.width).toBe(`${want}px`);
  });

  it("dragging the edge clamps the width and saves it into the latest core settings", async () => {
    const { coreSettingsRef } = await mount([], { coreSettings: { sidebar_width: 300, theme: "dark" } });
    coreSettingsRef.current = { sidebar_width: 300, theme: "light" };
    const edge = document.querySelector("[data-resize-handle]") as HTMLElement;
    fireEvent.mouseDown(edge, { clientX: 300 });
    expect(document.body.style.cursor).toBe("col-resize");
    fireEvent.mouseMove(document, { clientX: 250 });
    expect(panel().style.width).toBe("250px");
    fireEvent.mouseMove(document, { clientX: 0 });
    expect(panel().style.width).toBe("200px");
    fireEvent.mouseUp(document, { clientX: 900 });
    await settle();
    expect(panel().style.width).toBe("600px");
    expect(document.body.style.cursor).toBe("");
    expect(bridge.argsOf("update_settings")).toEqual([{ target: "core", data: { sidebar_width: 600, theme: "light" } }]);
    expect(coreSettingsRef.current).toEqual({ sidebar_width: 600, theme: "light" });
  });

  it("dragging the edge without loaded core settings changes the width but saves nothing", async () => {
    // Not loaded yet, or their load failed: either way the panel has no copy to build on.
    await mount([], { coreSettings: null });
    const edge = document.querySelector("[data-resize-handle]") as HTMLElement;
    fireEvent.mouseDown(edge, { clientX: 320 });
    fireEvent.mouseUp(document, { clientX: 400 });
    await settle();
    expect(panel().style.width).toBe("400px");
    expect(bridge.argsOf("update_settings")).toEqual([]);
    const skipped = bridge.argsOf("frontend_trace").filter((a) => a.message === "Core settings not loaded; sidebar_width not saved");
    expect(skipped).toHaveLength(1);
  });

  it("scrolling to a connection expands a collapsed panel and highlights the card for 1.5 s", async () => {
    await mount([conn("a"), conn("b")]);
    fireEvent.click(screen.getByTitle("接続一覧を折りたたむ"));
    expect(card("b")).toBeNull();
    expect(panel().style.width).toBe("32px");
    vi.useFakeTimers();
    act(() => handle.current?.scrollToConnection("b"));
    await settle(20);
    expect(card("b")).toHaveAttribute("data-highlighted", "true");
    await settle(1000);
    act(() => handle.current?.scrollToConnection("b"));
    await settle(1000);
    expect(card("b")).toHaveAttribute("data-highlighted", "true");
    await settle(500);
    expect(card("b")).not.toHaveAttribute("data-highlighted");
  });
});
