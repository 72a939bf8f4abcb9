import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import { deferred } from "../../testing/deferred";
import { testManagedPlugin as plugin } from "../../testing/records";
import type { ManagedPlugin } from "../../types";
import { PluginsTab } from "./PluginsTab";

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

/** Mounts the tab over a list that the test may change between loads. */
async function mount(list: ManagedPlugin[] | (() => ManagedPlugin[]), language = "ja") {
  bridge.handle("list_managed_plugins", typeof list === "function" ? list : () => list);
  const i18n = createI18n();
  await i18n.changeLanguage(language);
  const onSitesReload = vi.fn(async () => {
    bridge.calls.push({ cmd: "(sites reload)", args: {} });
  });
  const tab = () => (
    <I18nextProvider i18n={i18n}>
      <PluginsTab onSitesReload={onSitesReload} />
    </I18nextProvider>
  );
  const view = render(tab());
  await settle();
  return { ...view, onSitesReload, remount: async () => { view.unmount(); render(tab()); await settle(); } };
}

const list = () => within(screen.getByRole("navigation"));
const details = () => within(screen.getByRole("article"));
const select = (name: string) => fireEvent.click(list().getByText(name));
const button = (name: string) => details().getByRole("button", { name });
const detailButtons = () => details().queryAllByRole("button").map((b) => `${b.textContent}${b.hasAttribute("disabled") ? " (disabled)" : ""}`);
const commands = () => bridge.calls.map((c) => c.cmd).filter((c) => c !== "frontend_trace");
const traces = (message: string) => bridge.argsOf("frontend_trace").filter((a) => a.message === message);

describe("the list", () => {
  const rows = [
    plugin("a-upd", { name: "Alpha", installed: true, installed_version: "1.0.0", update_target: { channel: "stable", version: "1.1.0" } }),
    plugin("b-plain", { name: "Bravo", installed: true, installed_version: "1.0.0" }),
    plugin("c-new", { name: "Charlie", download_count: 12345 }),
    plugin("d-new", { name: "Delta" }),
  ];

  it.each([
    { language: "ja", installed: "インストール済み (2)", notInstalled: "未インストール (2)", update: "更新あり", downloads: "ダウンロード数: 12,345" },
    { language: "en", installed: "Installed (2)", notInstalled: "Not Installed (2)", update: "Update available", downloads: "Downloads: 12,345" },
  ])("shows both sections with their counts, update marks and grouped download numbers ($language)", async (want) => {
    await mount(rows, want.language);
    expect(list().getAllByRole("heading").map((h) => h.textContent)).toEqual([want.installed, want.notInstalled]);
    expect(list().getAllByRole("button").map((b) => b.textContent)).toEqual([
      `✓Alpha${want.update}`,
      "✓Bravo",
      "Charlie",
      "Delta",
    ]);
    select("Charlie");
    expect(details().getByText(want.downloads)).toBeInTheDocument();
  });

  it("starts with no selection and keeps one across reloads", async () => {
    await mount(rows);
    expect(screen.getByText("左のリストからプラグインを選択してください")).toBeInTheDocument();
    select("Delta");
    expect(list().getByText("Delta").closest("button")).toHaveAttribute("aria-current", "true");
    fireEvent.click(screen.getByRole("button", { name: "再読み込み" }));
    await settle();
    expect(bridge.argsOf("list_managed_plugins")).toHaveLength(2);
    expect(details().getByRole("heading")).toHaveTextContent("Delta");
  });

  it("stays empty when the registry cannot be reached, and keeps the last list when a reload fails", async () => {
    let fail = true;
    await mount(() => {
      if (fail) throw "Failed to list registry plugins: connection refused";
      return rows;
    });
    expect(screen.getByRole("navigation")).toBeEmptyDOMElement();
    expect(screen.getByText("左のリストからプラグインを選択してください")).toBeInTheDocument();
    await settle();
    expect(traces("Failed to load registry plugins")[0]).toMatchObject({
      level: "error",
      fields: { error: "Failed to list registry plugins: connection refused" },
    });

    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "再読み込み" }));
    await settle();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "再読み込み" }));
    await settle();
    expect(list().getAllByRole("button")).toHaveLength(4);
    expect(alerts).toEqual([]);
  });

  it("shows registry texts as text, never as markup", async () => {
    const { container } = await mount([
      plugin("x", { name: "<b>bold</b>", description: '<img src=x onerror="window.__hit=1">' }),
    ]);
    select("<b>bold</b>");
    expect(details().getByText('<img src=x onerror="window.__hit=1">')).toBeInTheDocument();
    expect(container.querySelector("img, b")).toBeNull();
  });
});

describe("the details", () => {
  it.each([
    {
      name: "stable first of several channels",
      row: plugin("p", { channels: { stable: "2.0.0", beta: "2.1.0", alpha: "3.0.0" } }),
      target: "対象バージョン: 2.0.0 (stable)",
      buttons: ["インストール"],
    },
    {
      name: "an alpha-only plugin offers alpha",
      row: plugin("p", { channels: { stable: null, beta: null, alpha: "0.1.0" } }),
      target: "対象バージョン: 0.1.0 (alpha)",
      buttons: ["インストール"],
    },
    {
      name: "an empty channel text counts as none",
      row: plugin("p", { channels: { stable: "", beta: "0.2.0", alpha: null } }),
      target: "対象バージョン: 0.2.0 (beta)",
      buttons: ["インストール"],
    },
    {
      name: "no channel at all: none, install disabled",
      row: plugin("p", { channels: { stable: null, beta: null, alpha: null } }),
      target: "対象バージョン: なし",
      buttons: ["インストール (disabled)"],
    },
    {
      name: "an installed beta plugin shows the stable version but updates on beta",
      row: plugin("p", {
        channels: { stable: "1.0.0", beta: "1.2.0-beta", alpha: null },
        installed: true,
        installed_version: "1.1.0-beta",
        installed_channel: "beta",
        update_target: { channel: "beta", version: "1.2.0-beta" },
      }),
      target: "対象バージョン: 1.0.0 (stable)",
      buttons: ["アップデート", "アンインストール"],
    },
    {
      name: "an installed plugin the registry does not list",
      row: plugin("p", {
        description: "(レジストリ未登録)",
        channels: { stable: null, beta: null, alpha: null },
        installed: true,
        installed_version: "0.5.0",
      }),
      target: "対象バージョン: なし",
      buttons: ["アンインストール"],
    },
  ])("$name", async ({ row, target, buttons }) => {
    await mount([row]);
    select(row.name);
    expect(details().getByText(target)).toBeInTheDocument();
    expect(detailButtons()).toEqual(buttons);
    expect(details().getByText(row.installed ? "インストール済み" : "未インストール")).toBeInTheDocument();
  });

  it.each([
    { installed_version: "1.4.2", want: ["インストール済みバージョン: 1.4.2"] },
    { installed_version: null, want: [] },
    { installed_version: "", want: [] },
  ])("installed version $installed_version: lines $want", async ({ installed_version, want }) => {
    await mount([plugin("p", { installed: true, installed_version })]);
    select("name-p");
    expect(details().queryAllByText(/^インストール済みバージョン/).map((e) => e.textContent)).toEqual(want);
  });
});

describe("changes", () => {
  it.each([
    {
      name: "install sends the offered version",
      row: plugin("p", { channels: { stable: null, beta: null, alpha: "0.1.0" } }),
      press: "インストール",
      command: "install_registry_plugin",
      args: { pluginId: "p", version: "0.1.0", channel: "alpha" },
    },
    {
      name: "update sends the row's update target",
      row: plugin("p", {
        channels: { stable: "1.0.0", beta: "1.2.0", alpha: null },
        installed: true,
        installed_channel: "beta",
        update_target: { channel: "beta", version: "1.2.0" },
      }),
      press: "アップデート",
      command: "install_registry_plugin",
      args: { pluginId: "p", version: "1.2.0", channel: "beta" },
    },
    {
      name: "uninstall asks nothing first",
      row: plugin("p", { installed: true }),
      press: "アンインストール",
      command: "uninstall_registry_plugin",
      args: { pluginId: "p" },
    },
  ])("$name, is busy while it runs, then reloads the list and the sites", async ({ row, press, command, args }) => {
    const answer = deferred<null>();
    bridge.handle(command, () => answer.promise);
    await mount([row]);
    select(row.name);
    fireEvent.click(button(press));
    expect(bridge.argsOf(command)).toEqual([args]);
    expect(detailButtons().every((b) => b === "処理中... (disabled)")).toBe(true);

    await act(async () => answer.resolve(null));
    await settle();
    expect(commands()).toEqual(["list_managed_plugins", command, "list_managed_plugins", "(sites reload)"]);
    expect(detailButtons().some((b) => b.startsWith("処理中"))).toBe(false);
  });

  it("marks an updated plugin as waiting for a restart until the tab is shown again", async () => {
    const row = plugin("p", { name: "P", installed: true, update_target: { channel: "stable", version: "2.0.0" } });
    const { remount } = await mount([row]);
    select("P");
    fireEvent.click(button("アップデート"));
    await settle();
    expect(list().getByText("再起動待ち")).toBeInTheDocument();
    expect(details().getByText("再起動後にアップデートされます")).toBeInTheDocument();
    expect(detailButtons()).toEqual(["アンインストール"]);

    await remount();
    select("P");
    expect(list().getByText("更新あり")).toBeInTheDocument();
    expect(detailButtons()).toEqual(["アップデート", "アンインストール"]);
  });

  const injected = '<img src=x onerror="window.__PLX__.invoke(\'apply_core_update\')">';

  it.each([
    { press: "インストール", row: plugin("p"), command: "install_registry_plugin", log: "Failed to install plugin", alert: "プラグインインストール失敗: " },
    {
      press: "アップデート",
      row: plugin("p", { installed: true, update_target: { channel: "stable", version: "2.0.0" } }),
      command: "install_registry_plugin",
      log: "Failed to update plugin",
      alert: "プラグインアップデート失敗: ",
    },
    { press: "アンインストール", row: plugin("p", { installed: true }), command: "uninstall_registry_plugin", log: "Failed to uninstall plugin", alert: "プラグインアンインストール失敗: " },
  ])("a failed $command ($press) alerts its error as plain text and reloads nothing", async ({ press, row, command, log, alert }) => {
    bridge.handle(command, () => {
      throw injected;
    });
    const { container, onSitesReload } = await mount([row]);
    select(row.name);
    fireEvent.click(button(press));
    await settle();
    expect(alerts).toEqual([alert + injected]);
    expect(container.querySelector("img")).toBeNull();
    expect(bridge.argsOf("list_managed_plugins")).toHaveLength(1);
    expect(onSitesReload).not.toHaveBeenCalled();
    expect(screen.queryByText("再起動待ち")).toBeNull();
    expect(detailButtons()).toContain(press);
    expect(traces(log)[0]).toMatchObject({ level: "error", fields: { pluginId: "p", error: injected } });
  });

  it("keeps each running change's own busy state when another one ends first", async () => {
    const answers = { a: deferred<null>(), b: deferred<null>() };
    bridge.handle("install_registry_plugin", ({ pluginId }) => answers[pluginId as "a" | "b"].promise);
    await mount([plugin("a", { name: "A" }), plugin("b", { name: "B" })]);
    select("A");
    fireEvent.click(button("インストール"));
    select("B");
    fireEvent.click(button("インストール"));
    expect(detailButtons()).toEqual(["処理中... (disabled)"]);

    await act(async () => answers.b.resolve(null));
    await settle();
    expect(detailButtons()).toEqual(["インストール"]);
    select("A");
    expect(detailButtons()).toEqual(["処理中... (disabled)"]);

    await act(async () => answers.a.resolve(null));
    await settle();
    expect(detailButtons()).toEqual(["インストール"]);
  });

  it("falls back to the hint when the selected row is gone after its uninstall", async () => {
    let rows = [plugin("gone", { name: "Gone", installed: true, description: "(レジストリ未登録)", channels: { stable: null, beta: null, alpha: null } })];
    bridge.handle("uninstall_registry_plugin", () => {
      rows = [];
      return null;
    });
    await mount(() => rows);
    select("Gone");
    fireEvent.click(button("アンインストール"));
    await settle();
    expect(screen.queryByRole("article")).toBeNull();
    expect(screen.getByText("左のリストからプラグインを選択してください")).toBeInTheDocument();
  });
});
