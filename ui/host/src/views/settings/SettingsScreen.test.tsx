import { act, render, screen, within, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import { SettingsScreen } from "./SettingsScreen";

const coreSchema = {
  type: "object",
  properties: {
    theme: { type: "string", enum: ["dark", "light", "custom"] },
    language: { type: "string", enum: ["ja", "en"] },
    enable_color_by_plugin_or_connection: { type: "boolean" },
    color_mode: { type: "string", enum: ["site", "connection"] },
    site_colors: { type: "object", properties: {} },
    always_on_top: { type: "boolean" },
    show_column_grid_lines: { type: "boolean" },
  },
};

const pluginSchema = { type: "object", properties: { volume: { type: "number", title: "Volume" } } };

interface Setup {
  schema?: Record<string, unknown>;
  core?: Record<string, unknown>;
  plugins?: { plugin_id: string; name: string; role: string[] }[];
  sites?: { site_id: string; display_name: string }[];
  failing?: Set<string>;
}

function setup({ schema = coreSchema, core = { theme: "dark", language: "ja" }, plugins = [], sites = [], failing = new Set() }: Setup = {}) {
  const bridge = new FakeBridge()
    .handle("get_settings_schema", ({ target }) => {
      if (failing.has(`schema:${target}`)) throw "no schema";
      return target === "core" ? schema : pluginSchema;
    })
    .handle("get_settings", ({ target }) => (target === "core" ? core : { volume: 1 }))
    .handle("get_plugins", () => plugins)
    .handle("get_sites", () => sites)
    .handle("update_settings", ({ target }) => {
      if (failing.has(`update:${target}`)) throw `cannot save ${String(target)}`;
      return null;
    });
  setNativeBridge(bridge);
  const i18n = createI18n();
  const onClose = vi.fn();
  const onApply = vi.fn();
  const view = render(
    <I18nextProvider i18n={i18n}>
      <SettingsScreen onClose={onClose} onApply={onApply} />
    </I18nextProvider>,
  );
  return { bridge, i18n, onClose, onApply, view };
}

const tabButton = (name: string) => screen.getByRole("button", { name: new RegExp(`^${name}`) });
const markers = () => screen.queryAllByTestId("changed-marker").map((m) => m.parentElement?.textContent?.replace("●", ""));
const rootProperty = (name: string) => document.documentElement.style.getPropertyValue(name);

describe("SettingsScreen", () => {
  beforeEach(() => document.documentElement.removeAttribute("style"));

  it("lists the core tab first, then readable plugins in their order", async () => {
    setup({
      plugins: [
        { plugin_id: "p1", name: "Alpha", role: [] },
        { plugin_id: "bad", name: "Broken", role: [] },
        { plugin_id: "p2", name: "Window", role: ["site", "ui"] },
      ],
      failing: new Set(["schema:bad"]),
    });
    await screen.findByRole("button", { name: "Core" });
    const nav = screen.getByRole("navigation");
    expect(within(nav).getAllByRole("button").map((b) => b.textContent)).toEqual(["Core", "Alpha", "Window"]);
  });

  it("gives a ui plugin only its open button", async () => {
    const { bridge } = setup({ plugins: [{ plugin_id: "p2", name: "Window", role: ["site", "ui"] }] });
    await userEvent.click(await screen.findByRole("button", { name: "Window" }));
    expect(screen.getByText("このプラグインは独立したウィンドウで設定を行います。")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "開く" }));
    expect(bridge.argsOf("send_show_plugin_window")).toEqual([{ pluginId: "p2" }]);
    expect(bridge.argsOf("get_settings_schema").map((a) => a.target)).toEqual(["core"]);
  });

  it("marks edited tabs and applies them in tab order, core first", async () => {
    const { bridge, onApply } = setup({ plugins: [{ plugin_id: "p1", name: "Alpha", role: [] }] });
    await userEvent.click(await screen.findByRole("button", { name: "Alpha" }));
    const volume = await screen.findByLabelText("Volume");
    await userEvent.clear(volume);
    await userEvent.type(volume, "7");
    await userEvent.click(tabButton("Core"));
    await userEvent.click(await screen.findByLabelText("常に手前に表示"));
    expect(markers()).toEqual(["Core", "Alpha"]);

    await userEvent.click(screen.getByRole("button", { name: "適用" }));
    await waitFor(() => expect(onApply).toHaveBeenCalledTimes(1));
    expect(bridge.argsOf("update_settings")).toEqual([
      { target: "core", data: expect.objectContaining({ always_on_top: true }) },
      { target: "p1", data: { volume: 7 } },
    ]);
    expect(markers()).toEqual([]);
    expect(screen.getByRole("button", { name: "適用" })).toBeDisabled();
  });

  it("marks no tab for the defaults the form fills in, only for what the user changes", async () => {
    const withDefaults = {
      type: "object",
      properties: {
        ...coreSchema.properties,
        always_on_top: { type: "boolean", default: false },
        show_column_grid_lines: { type: "boolean", default: true },
        first_comment_style: { type: "object", properties: { fontSize: { type: "integer", default: 14 } } },
      },
    };
    const { bridge } = setup({
      schema: withDefaults,
      core: { language: "ja", theme: "dark", site_colors: { YouTube: { bgColor: "#111111" } } },
      sites: [{ site_id: "yt", display_name: "YouTube" }, { site_id: "tw", display_name: "Twitch" }],
    });
    const onTop = await screen.findByLabelText("常に手前に表示");
    await act(async () => {});
    expect(markers()).toEqual([]);
    expect(screen.getByRole("button", { name: "適用" })).toBeDisabled();

    await userEvent.click(onTop);
    expect(markers()).toEqual(["Core"]);
    await userEvent.click(onTop);
    expect(markers()).toEqual([]);

    await userEvent.click(onTop);
    await userEvent.click(screen.getByRole("button", { name: "適用" }));
    await waitFor(() => expect(markers()).toEqual([]));
    expect(bridge.argsOf("update_settings")).toEqual([
      { target: "core", data: expect.objectContaining({ always_on_top: true, theme: "dark" }) },
    ]);
  });

  it("stops at a failed send, shows its error and keeps every marker", async () => {
    const { bridge, onApply } = setup({
      plugins: [{ plugin_id: "p1", name: "Alpha", role: [] }],
      failing: new Set(["update:p1"]),
    });
    await userEvent.click(await screen.findByLabelText("常に手前に表示"));
    await userEvent.click(tabButton("Alpha"));
    const volume = await screen.findByLabelText("Volume");
    await userEvent.type(volume, "5");
    await userEvent.click(screen.getByRole("button", { name: "適用" }));
    expect(await screen.findByText("エラー: cannot save p1")).toBeInTheDocument();
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(bridge.argsOf("update_settings").map((a) => a.target)).toEqual(["core", "p1"]);
    expect(markers()).toEqual(["Core", "Alpha"]);
  });

  it("previews theme, language and always-on-top, and Cancel brings the saved ones back", async () => {
    const { bridge, i18n, onClose } = setup({ core: { theme: "dark", language: "ja", always_on_top: false } });
    await userEvent.selectOptions(await screen.findByLabelText("テーマ"), "ライト");
    expect(rootProperty("--theme-bg-main")).toBe("#ffffff");
    await userEvent.selectOptions(screen.getByLabelText("表示言語"), "English");
    await waitFor(() => expect(i18n.language).toBe("en"));
    await userEvent.click(screen.getByLabelText("Always on top"));
    expect(bridge.argsOf("set_always_on_top")).toEqual([{ enabled: true }]);

    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(rootProperty("--theme-bg-main")).toBe("#111827");
    await waitFor(() => expect(i18n.language).toBe("ja"));
    expect(bridge.argsOf("set_always_on_top")).toEqual([{ enabled: true }, { enabled: false }]);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("leaving the screen restores the saved look and always-on-top", async () => {
    const { bridge, view } = setup({ core: { theme: "custom", custom_theme_colors: { bg_main: "#010203" } } });
    await userEvent.selectOptions(await screen.findByLabelText("テーマ"), "ライト");
    view.unmount();
    expect(rootProperty("--theme-bg-main")).toBe("#010203");
    expect(bridge.argsOf("set_always_on_top")).toEqual([{ enabled: false }]);
  });

  it("builds one colour row per site and drops stored colours of sites that are gone", async () => {
    const { bridge } = setup({
      core: { theme: "dark", site_colors: { YouTube: { bgColor: "#111111" }, Gone: { bgColor: "#222222" } } },
      sites: [{ site_id: "yt", display_name: "YouTube" }, { site_id: "tw", display_name: "Twitch" }],
    });
    await screen.findByLabelText("テーマ");
    expect(bridge.argsOf("update_settings")).toEqual([
      { target: "core", data: { theme: "dark", site_colors: { YouTube: { bgColor: "#111111" } } } },
    ]);
    expect(screen.getByTitle("YouTube")).toBeInTheDocument();
    expect(screen.getByText("Twitch")).toBeInTheDocument();
  });

  it("shows the load failure and no tabs", async () => {
    setup({ failing: new Set(["schema:core"]) });
    expect(await screen.findByText("エラー: no schema")).toBeInTheDocument();
    expect(within(screen.getByRole("navigation")).queryAllByRole("button")).toEqual([]);
  });

  it("greys the colour fields while colour marking is off", async () => {
    setup({ core: { theme: "dark", enable_color_by_plugin_or_connection: false, color_mode: "connection" } });
    const mode = await screen.findByLabelText("↳ 色分けモード");
    expect(mode.closest(".conditional-field-disabled")).not.toBeNull();
    await userEvent.click(screen.getByLabelText("サイト毎または接続毎に色を付ける"));
    await act(async () => {});
    expect(screen.getByLabelText("↳ 色分けモード").closest(".conditional-field-disabled")).toBeNull();
    expect(document.querySelector(".site-colors-table")?.closest(".conditional-field-disabled")).not.toBeNull();
  });
});
