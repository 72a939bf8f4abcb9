import { describe, expect, it } from "vitest";
import { CommentColorInfo } from "./colorInfo";
import { applyThemeColors, resolveThemeColors, themePresets } from "./themes";
import type { Connection, CoreSettings, UserSettingsMap } from "../types";

describe("resolveThemeColors", () => {
  it.each([
    { name: "a missing theme is dark", theme: undefined, custom: undefined, want: themePresets.dark },
    { name: "an unknown theme is dark", theme: "neon", custom: undefined, want: themePresets.dark },
    { name: "a preset by name", theme: "light", custom: undefined, want: themePresets.light },
    { name: "custom without colours is modern-dark", theme: "custom", custom: undefined, want: themePresets["modern-dark"] },
    {
      name: "custom lays the given colours over modern-dark",
      theme: "custom",
      custom: { bg_main: "#010101" },
      want: { ...themePresets["modern-dark"], bg_main: "#010101" },
    },
  ])("$name", ({ theme, custom, want }) => {
    expect(resolveThemeColors(theme, custom)).toEqual(want);
  });

  it("sets the page's custom properties", () => {
    const root = document.createElement("div");
    applyThemeColors(themePresets.light, root);
    expect(root.style.getPropertyValue("--theme-bg-main")).toBe("#ffffff");
    expect(root.style.getPropertyValue("--theme-border")).toBe("#cccccc");
  });
});

describe("CommentColorInfo", () => {
  const make = (settings: CoreSettings, users: UserSettingsMap = {}, isFirst = false, conn: Partial<Connection> = {}) =>
    new CommentColorInfo(
      {
        settingsRef: { current: settings },
        connectionMapRef: { current: new Map([["c1", { connection_id: "c1", site_id: "yt", ...conn } as Connection]]) },
        siteDisplayNamesRef: { current: new Map([["yt", "YouTube"]]) },
        userSettingsRef: { current: users },
      },
      "c1",
      "yt::u1",
      isFirst,
    );
  const look = (c: CommentColorInfo) => [c.getBackColor(), c.getTextColor(), c.getFontSize(), c.getFontWeight()];

  it.each([
    { name: "no rule in force", info: make({}), want: ["transparent", "inherit", undefined, undefined] },
    {
      name: "highlighted first comment with an empty style",
      info: make({ enable_first_comment_highlight: true, first_comment_style: {} }, {}, true),
      want: ["#7c3aed", "#ffffff", "20px", "bold"],
    },
    {
      name: "the user's own background goes before the highlight",
      info: make({ enable_first_comment_highlight: true }, { "yt::u1": { nickname: "", is_plx_ng: false, bgColor: "#222" } }, true),
      want: ["#222", "#ffffff", "20px", "bold"],
    },
    {
      name: "default style without bold",
      info: make({ enable_default_comment_style: true, default_comment_style: { fontSize: 16, bold: false } }),
      want: ["transparent", "inherit", "16px", undefined],
    },
    {
      name: "colour by connection without advanced settings",
      info: make({ enable_color_by_plugin_or_connection: true, color_mode: "connection" }),
      want: ["transparent", "#ffffff", undefined, undefined],
    },
    {
      name: "colour by site from the site's display name",
      info: make({
        enable_color_by_plugin_or_connection: true,
        color_mode: "site",
        site_colors: { YouTube: { bgColor: "#f00", textColor: "" } },
      }),
      want: ["#f00", "inherit", undefined, undefined],
    },
    {
      name: "colour by site when the site has no colours",
      info: make({ enable_color_by_plugin_or_connection: true, color_mode: "site", site_colors: {} }),
      want: ["transparent", "inherit", undefined, undefined],
    },
    {
      name: "colour marking on without a mode",
      info: make({ enable_color_by_plugin_or_connection: true }),
      want: ["transparent", "inherit", undefined, undefined],
    },
    {
      name: "the default style leaves a highlighted first comment alone",
      info: make(
        { enable_first_comment_highlight: true, enable_default_comment_style: true, default_comment_style: { fontSize: 9 } },
        {},
        true,
      ),
      want: ["#7c3aed", "#ffffff", "20px", "bold"],
    },
  ])("$name", ({ info, want }) => {
    expect(look(info)).toEqual(want);
  });

  it("follows later changes of the settings it refers to", () => {
    const settingsRef: { current: CoreSettings | null } = { current: null };
    const info = new CommentColorInfo(
      { settingsRef, connectionMapRef: { current: new Map() }, siteDisplayNamesRef: { current: new Map() }, userSettingsRef: { current: {} } },
      "c1",
      "yt::u1",
      true,
    );
    expect(info.getBackColor()).toBe("transparent");
    settingsRef.current = { enable_first_comment_highlight: true, first_comment_style: { bgColor: "#abc" } };
    expect(info.getBackColor()).toBe("#abc");
  });
});
