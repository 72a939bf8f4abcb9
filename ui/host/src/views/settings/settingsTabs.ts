// Loading and applying the settings screen's tabs.
import type { TFunction } from "i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { SiteEntry } from "../../types";
import { deepCopy, isObject } from "./paths";

type Obj = Record<string, unknown>;

export interface SettingsTab {
  id: string;
  name: string;
  schema: Obj;
  data: Obj;
  role?: string[];
}

interface PluginEntry {
  plugin_id: string;
  name: string;
  role?: string[];
}

const asObject = (v: unknown): Obj => (isObject(v) ? v : {});

export function isChanged(saved: unknown, edited: unknown): boolean {
  return JSON.stringify(edited) !== JSON.stringify(saved);
}

/** One colour row per site, keyed by display name, in place of the schema's site_colors members. */
export function withSiteColorRows(schema: Obj, sites: SiteEntry[], t: TFunction): Obj {
  const props = asObject(schema.properties);
  if (!isObject(props.site_colors) || sites.length === 0) return schema;
  const rows: Obj = {};
  for (const site of sites) {
    rows[site.display_name] = {
      type: "object",
      title: site.display_name,
      properties: {
        bgColor: { type: "string", title: t("settingsScreen.backgroundColor"), default: "#1f2937" },
        textColor: { type: "string", title: t("settingsScreen.textColor"), default: "#ffffff" },
      },
    };
  }
  return { ...schema, properties: { ...props, site_colors: { ...props.site_colors, properties: rows } } };
}

/** The stored site colours of sites that are still registered; null when nothing is dropped. */
export function prunedSiteColors(data: Obj, sites: SiteEntry[]): Obj | null {
  if (!isObject(data.site_colors) || sites.length === 0) return null;
  const names = new Set(sites.map((s) => s.display_name));
  const kept = Object.fromEntries(Object.entries(data.site_colors).filter(([name]) => names.has(name)));
  return Object.keys(kept).length === Object.keys(data.site_colors).length ? null : kept;
}

async function loadCoreTab(t: TFunction): Promise<SettingsTab> {
  let schema = asObject(await invoke("get_settings_schema", { target: "core" }));
  let data = asObject(await invoke("get_settings", { target: "core" }));
  try {
    const sites = (await invoke<SiteEntry[]>("get_sites")) ?? [];
    if (isObject(asObject(schema.properties).site_colors) && sites.length > 0) {
      schema = withSiteColorRows(schema, sites, t);
      const kept = prunedSiteColors(data, sites);
      if (kept) {
        data = { ...data, site_colors: kept };
        await invoke("update_settings", { target: "core", data }).catch((e) => {
          logger.error("Failed to persist pruned site_colors", { error: errorText(e) });
        });
      }
    }
  } catch (e) {
    logger.error("Failed to load sites for color settings", { error: errorText(e) });
  }
  return { id: "core", name: "Core", schema, data };
}

async function loadPluginTab(plugin: PluginEntry): Promise<SettingsTab | null> {
  const role = Array.isArray(plugin.role) ? plugin.role : [];
  if (role.includes("ui")) return { id: plugin.plugin_id, name: plugin.name, schema: {}, data: {}, role };
  try {
    const [schema, data] = await Promise.all([
      invoke("get_settings_schema", { target: plugin.plugin_id }),
      invoke("get_settings", { target: plugin.plugin_id }),
    ]);
    return { id: plugin.plugin_id, name: plugin.name, schema: asObject(schema), data: asObject(data), role };
  } catch (e) {
    logger.error(`Failed to load settings for plugin ${plugin.name}`, { pluginId: plugin.plugin_id, error: errorText(e) });
    return null;
  }
}

/** The core tab, then one per readable plugin in the plugin list's order. */
export async function loadSettingsTabs(t: TFunction): Promise<SettingsTab[]> {
  const core = await loadCoreTab(t);
  const plugins = (await invoke<PluginEntry[]>("get_plugins")) ?? [];
  const tabs = await Promise.all(plugins.map(loadPluginTab));
  return [core, ...tabs.filter((tab): tab is SettingsTab => tab !== null)];
}

/**
 * Sends every changed tab in tab order, each after the previous answer.
 * Resolves with the error of the first failed send, or null when all went.
 */
export async function applyChangedTabs(
  tabs: SettingsTab[],
  saved: Record<string, Obj>,
  edited: Record<string, Obj>,
): Promise<string | null> {
  for (const tab of tabs) {
    if (!isChanged(saved[tab.id], edited[tab.id])) continue;
    try {
      await invoke("update_settings", { target: tab.id, data: edited[tab.id] });
    } catch (e) {
      return errorText(e);
    }
  }
  return null;
}

export function copiesOf(tabs: SettingsTab[]): Record<string, Obj> {
  return Object.fromEntries(tabs.map((tab) => [tab.id, deepCopy(tab.data)]));
}
