// The update screens as the frame drives them: its update state, the start-up
// calls, the two events and the real tab and dialogs.
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../i18n";
import { PageFrame } from "../PageFrame";
import { deferred } from "../testing/deferred";
import { testManagedPlugin } from "../testing/records";
import type { PluginUpdateNotice, UpdateInfo } from "../types";

let bridge: FakeBridge;
let alerts: string[];

beforeEach(() => {
  bridge = new FakeBridge();
  setNativeBridge(bridge);
  alerts = [];
  vi.spyOn(window, "alert").mockImplementation((text) => alerts.push(String(text)));
});

async function settle() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

async function mount(language = "ja") {
  bridge.handle("get_settings", ({ target }) => (target === "core" ? { language } : {}));
  render(
    <I18nextProvider i18n={createI18n()}>
      <PageFrame />
    </I18nextProvider>,
  );
  await settle();
}

const injected = '<img src=x onerror="window.__PLX__.invoke(\'apply_core_update\', {zipPath: \'/tmp/evil.zip\'})">';
const traces = (message: string) => bridge.argsOf("frontend_trace").filter((a) => a.message === message);
const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== "frontend_trace");
const openTab = (name: string) => fireEvent.click(screen.getByRole("tab", { name }));
const activeTab = () => screen.getAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")?.textContent;

describe("the required-update dialog", () => {
  const pending = { target_version: "2.0.0", channel: "stable", sha256: "h" };
  const coreDialog = () => within(screen.getByRole("alertdialog"));

  it.each([
    {
      language: "ja",
      texts: [
        "アップデートが必要です",
        "現在のバージョンには重大な問題があるため、アップデートが必要です。アップデートして再起動してください。",
        "v2.0.0 (stable) へ更新",
      ],
      button: "アップデートして再起動",
    },
    {
      language: "en",
      texts: ["Update required", "The current version has a critical issue and needs to be updated. Please update and restart.", "Update to v2.0.0 (stable)"],
      button: "Update and restart",
    },
  ])("blocks the page behind it and has no way out but the update ($language)", async ({ language, texts, button }) => {
    await mount(language);
    act(() => bridge.emit("core-update-required", pending));
    await settle();
    for (const text of texts) expect(coreDialog().getByText(text)).toBeInTheDocument();
    expect(coreDialog().getAllByRole("button").map((b) => b.textContent)).toEqual([button]);
    expect(coreDialog().getByRole("button")).toHaveFocus();

    // The whole page behind it, tabs and title bar included, is inert.
    expect(screen.getAllByRole("tab")[0].closest("[inert]")).not.toBeNull();
    expect(screen.getByRole("alertdialog").closest("[inert]")).toBeNull();
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Escape" });
    fireEvent.click(screen.getByRole("alertdialog"));
    await settle();
    expect(screen.getByRole("alertdialog")).toBeInTheDocument();
  });

  it("shows once when both the start-up query and the event bring it; the later one wins", async () => {
    const query = deferred<unknown>();
    bridge.handle("get_pending_core_update", () => query.promise);
    await mount();
    act(() => bridge.emit("core-update-required", pending));
    await act(async () => query.resolve({ ...pending, target_version: "2.1.0" }));
    await settle();
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
    expect(coreDialog().getByText("v2.1.0 (stable) へ更新")).toBeInTheDocument();
  });

  it.each([
    { name: "answers null", apply: () => null },
    { name: "never answers", apply: () => new Promise(() => {}) },
  ])("shows a failure literally with a retry, and stays busy once the apply $name", async ({ apply }) => {
    bridge.handle("download_core_update", () => {
      throw injected;
    });
    bridge.handle("apply_core_update", apply);
    await mount();
    act(() => bridge.emit("core-update-required", pending));
    await settle();
    fireEvent.click(coreDialog().getByRole("button", { name: "アップデートして再起動" }));
    await settle();
    expect(coreDialog().getByRole("alert").textContent).toBe(`失敗: ${injected}`);
    expect(document.querySelector("img")).toBeNull();
    expect(traces("Failed to apply forced core update")[0]).toMatchObject({ level: "error", fields: { error: injected } });

    const download = deferred<string>();
    bridge.handle("download_core_update", () => download.promise);
    fireEvent.click(coreDialog().getByRole("button", { name: "再試行" }));
    await settle();
    expect(coreDialog().queryByRole("alert")).toBeNull();
    expect(coreDialog().getByRole("button", { name: "ダウンロード中..." })).toBeDisabled();

    await act(async () => download.resolve("/tmp/core.zip"));
    await settle();
    expect(bridge.argsOf("download_core_update")).toEqual([
      { version: "2.0.0", channel: "stable", sha256: "h" },
      { version: "2.0.0", channel: "stable", sha256: "h" },
    ]);
    expect(bridge.argsOf("apply_core_update")).toEqual([{ zipPath: "/tmp/core.zip" }]);
    expect(coreDialog().getByRole("button", { name: "ダウンロード中..." })).toBeDisabled();
    expect(coreDialog().queryByRole("alert")).toBeNull();
  });
});

describe("the plugin update dialog", () => {
  const notice = (id: string, extra: Partial<PluginUpdateNotice> = {}): PluginUpdateNotice => ({
    id,
    name: `name-${id}`,
    current_version: "1.0.0",
    new_version: "1.1.0",
    channel: "stable",
    is_forced: false,
    reason: null,
    ...extra,
  });
  const dialog = () => within(screen.getByRole("dialog"));
  const box = (name: string) => within(dialog().getByText(name).closest("li")!).getByRole("checkbox");

  async function offer(...notices: PluginUpdateNotice[]) {
    act(() => bridge.emit("plugin-update-available", notices));
    await settle();
  }

  it("lists every update and keeps the forced rows checked", async () => {
    await mount();
    await offer(notice("a", { is_forced: true, reason: "v1.1.0 以上が必要です" }), notice("b", { reason: "" }));
    expect(dialog().getByRole("heading")).toHaveTextContent("プラグインのアップデート");
    expect(dialog().getByText("以下のプラグインに更新があります。アップデートするプラグインを選択してください。")).toBeInTheDocument();
    expect(dialog().getByText("※ アップデートはアプリの再起動後に適用されます")).toBeInTheDocument();
    expect(dialog().getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "name-a強制v1.0.0 → v1.1.0 (stable)v1.1.0 以上が必要です",
      "name-bv1.0.0 → v1.1.0 (stable)",
    ]);
    expect(box("name-a")).toBeChecked();
    expect(box("name-a")).toBeDisabled();

    // A click anywhere on a row toggles it, except on a forced row.
    fireEvent.click(dialog().getByText("name-a"));
    fireEvent.click(dialog().getByText("name-b"));
    expect(box("name-a")).toBeChecked();
    expect(box("name-b")).not.toBeChecked();
    expect(dialog().getAllByRole("button").map((b) => b.textContent)).toEqual(["更新する"]);
  });

  it("turns the update button into 閉じる once every row is unchecked, and closes with it", async () => {
    await mount();
    await offer(notice("a"), notice("b"));
    fireEvent.click(box("name-a"));
    expect(dialog().getAllByRole("button").map((b) => b.textContent)).toEqual(["更新する"]);
    fireEvent.click(box("name-b"));
    expect(dialog().getAllByRole("button").map((b) => b.textContent)).toEqual(["閉じる"]);
    fireEvent.click(dialog().getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.argsOf("apply_plugin_updates")).toEqual([]);
  });

  it("opens on an empty list too, with only 閉じる", async () => {
    await mount();
    await offer();
    expect(dialog().queryAllByRole("listitem")).toEqual([]);
    expect(dialog().getAllByRole("button").map((b) => b.textContent)).toEqual(["閉じる"]);
    fireEvent.click(dialog().getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("applies the checked rows in order, then marks them in the plugins tab and reloads the sites", async () => {
    bridge.handle("list_managed_plugins", () => [
      testManagedPlugin("a", { name: "name-a", installed: true, update_target: { channel: "stable", version: "1.1.0" } }),
    ]);
    const applied = deferred<null>();
    bridge.handle("apply_plugin_updates", () => applied.promise);
    await mount();
    openTab("プラグイン");
    await settle();
    await offer(notice("a", { is_forced: true }), notice("b"), notice("c", { channel: "beta", new_version: "2.0.0-beta" }));
    fireEvent.click(box("name-b"));
    fireEvent.click(dialog().getByRole("button", { name: "更新する" }));
    expect(dialog().getByRole("button", { name: "更新中..." })).toBeDisabled();
    expect(bridge.argsOf("apply_plugin_updates")).toEqual([
      {
        updates: [
          { id: "a", version: "1.1.0", channel: "stable" },
          { id: "c", version: "2.0.0-beta", channel: "beta" },
        ],
      },
    ]);

    const before = commands().length;
    await act(async () => applied.resolve(null));
    await settle();
    // The frame's start-up retries reload the connections on real timers of their
    // own, so one may fall in here on a slow run; the apply's reloads are the rest.
    expect(commands().slice(before).filter((c) => c !== "get_connections")).toEqual(["list_managed_plugins", "get_sites", "get_browsers"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    const pluginList = within(screen.getByRole("navigation", { name: "プラグイン" }));
    expect(pluginList.getByText("再起動待ち")).toBeInTheDocument();
  });

  it("alerts a rejected apply and closes after that one attempt", async () => {
    bridge.handle("apply_plugin_updates", () => {
      throw injected;
    });
    await mount();
    await offer(notice("a", { is_forced: true }));
    fireEvent.click(dialog().getByRole("button", { name: "更新する" }));
    await settle();
    expect(alerts).toEqual([`プラグインアップデートに失敗しました: ${injected}`]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(traces("Failed to apply plugin updates")[0]).toMatchObject({ level: "error", fields: { error: injected } });

    await offer(notice("b"));
    expect(dialog().getByText("name-b")).toBeInTheDocument();
  });
});

describe("the updates tab", () => {
  const offerInfo: UpdateInfo = {
    version: "1.0.0",
    channel: "beta",
    fileName: "plenicast-1.0.0.zip",
    sha256: "s",
    // No zone: read as local time, so the shown text is the same in any zone.
    uploadedAt: "2026-03-04T05:06:07",
  };
  const lines = () => screen.getAllByText(/^(現在の状態|新バージョン|公開日|Current status|New version|Published): /).map((p) => p.textContent);
  const buttons = () =>
    ["更新を確認", "確認中...", "ダウンロードして再起動", "処理中...", "Check for updates", "Download and restart"]
      .map((name) => screen.queryByRole("button", { name }))
      .filter((b) => b !== null)
      .map((b) => `${b.textContent}${b.hasAttribute("disabled") ? " (disabled)" : ""}`);

  it.each([
    {
      language: "ja",
      status: "新しいバージョン 1.0.0 (beta) が利用可能です。",
      lines: ["現在の状態: 更新あり", "新バージョン: 1.0.0 (beta)", "公開日: 2026/3/4 5:06:07"],
      buttons: ["更新を確認", "ダウンロードして再起動"],
    },
    {
      language: "en",
      status: "A new version 1.0.0 (beta) is available.",
      lines: ["Current status: Update available", "New version: 1.0.0 (beta)", /^Published: 3\/4\/2026, 5:06:07\sAM$/],
      buttons: ["Check for updates", "Download and restart"],
    },
  ])("opens itself on a start-up offer and shows it ($language)", async (want) => {
    bridge.handle("check_for_updates", () => offerInfo);
    await mount(want.language);
    expect(activeTab()).toBe(want.language === "ja" ? "アップデート" : "Updates");
    expect(screen.getByRole("status")).toHaveTextContent(want.status);
    const shown = lines();
    expect(shown).toHaveLength(3);
    want.lines.forEach((line, i) => (typeof line === "string" ? expect(shown[i]).toBe(line) : expect(shown[i]).toMatch(line)));
    expect(buttons()).toEqual(want.buttons);
  });

  it("stays on the comments tab when there is no offer, and reads 最新バージョンです。 there", async () => {
    await mount();
    expect(activeTab()).toBe("コメント");
    openTab("アップデート");
    expect(screen.getByRole("status")).toHaveTextContent("最新バージョンです。");
    expect(lines()).toEqual(["現在の状態: 最新"]);
    expect(buttons()).toEqual(["更新を確認", "ダウンロードして再起動 (disabled)"]);
  });

  it("a check that finds nothing clears the shown offer; a failed check says why", async () => {
    bridge.handle("check_for_updates", () => offerInfo);
    await mount();
    const check = deferred<unknown>();
    bridge.handle("check_for_updates", () => check.promise);
    fireEvent.click(screen.getByRole("button", { name: "更新を確認" }));
    await settle();
    expect(lines()[0]).toBe("現在の状態: 確認中...");
    expect(buttons()).toEqual(["確認中... (disabled)", "ダウンロードして再起動"]);

    await act(async () => check.resolve(null));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("最新バージョンです。");
    expect(lines()).toEqual(["現在の状態: 最新"]);
    expect(buttons()).toEqual(["更新を確認", "ダウンロードして再起動 (disabled)"]);

    bridge.handle("check_for_updates", () => {
      throw injected;
    });
    fireEvent.click(screen.getByRole("button", { name: "更新を確認" }));
    await settle();
    expect(screen.getByRole("status").textContent).toBe(`更新確認失敗: ${injected}`);
    expect(document.querySelector("img")).toBeNull();
    expect(traces("Failed to check for updates")[0]).toMatchObject({ fields: { error: injected } });
  });

  it("logs a failed start-up check and keeps the default status line", async () => {
    bridge.handle("check_for_updates", () => {
      throw "offline";
    });
    await mount();
    openTab("アップデート");
    expect(screen.getByRole("status")).toHaveTextContent("更新状態を確認できます。");
    expect(traces("Failed startup update check")[0]).toMatchObject({ level: "error", fields: { error: "offline" } });
  });

  it.each([
    { name: "answers null", apply: () => null },
    { name: "never answers", apply: () => new Promise(() => {}) },
  ])("keeps processing once the apply $name", async ({ apply }) => {
    bridge.handle("check_for_updates", () => offerInfo);
    const download = deferred<string>();
    bridge.handle("download_core_update", () => download.promise);
    bridge.handle("apply_core_update", apply);
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "ダウンロードして再起動" }));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("アップデートをダウンロード中...");
    expect(buttons()).toEqual(["更新を確認", "処理中... (disabled)"]);

    await act(async () => download.resolve("/tmp/u.zip"));
    await settle();
    expect(bridge.argsOf("download_core_update")).toEqual([{ version: "1.0.0", channel: "beta", sha256: "s" }]);
    expect(bridge.argsOf("apply_core_update")).toEqual([{ zipPath: "/tmp/u.zip" }]);
    expect(screen.getByRole("status")).toHaveTextContent("適用中...");
    expect(buttons()).toEqual(["更新を確認", "処理中... (disabled)"]);
  });

  it("reports a failed apply and lets the user try again; the tab keeps it when reopened", async () => {
    bridge.handle("check_for_updates", () => offerInfo);
    bridge.handle("download_core_update", () => "/tmp/u.zip");
    bridge.handle("apply_core_update", () => {
      throw "file is locked";
    });
    await mount();
    fireEvent.click(screen.getByRole("button", { name: "ダウンロードして再起動" }));
    await settle();
    expect(screen.getByRole("status")).toHaveTextContent("アップデートに失敗しました: file is locked");
    expect(buttons()).toEqual(["更新を確認", "ダウンロードして再起動"]);
    expect(traces("Failed to download or apply update")[0]).toMatchObject({ fields: { error: "file is locked" } });

    openTab("コメント");
    openTab("アップデート");
    expect(screen.getByRole("status")).toHaveTextContent("アップデートに失敗しました: file is locked");
    expect(lines()[1]).toBe("新バージョン: 1.0.0 (beta)");
  });
});
