// The left pane of the plugins tab: the installed plugins, then the others,
// each section shown only when it has rows, both in the list's order.
import { useTranslation } from "react-i18next";
import { themeVars } from "../../theme/themes";
import type { ManagedPlugin } from "../../types";
import { hasUpdate } from "./pluginRules";

export interface PluginListProps {
  plugins: ManagedPlugin[];
  selectedId: string | null;
  restartPendingIds: ReadonlySet<string>;
  onSelect: (id: string) => void;
}

export function PluginList({ plugins, selectedId, restartPendingIds, onSelect }: PluginListProps) {
  const { t } = useTranslation();
  const installed = plugins.filter((p) => p.installed);
  const notInstalled = plugins.filter((p) => !p.installed);

  const row = (plugin: ManagedPlugin) => (
    <li key={plugin.id}>
      <button
        type="button"
        aria-current={plugin.id === selectedId ? "true" : undefined}
        onClick={() => onSelect(plugin.id)}
        className="flex w-full items-center gap-2 px-3 py-1.5 text-left"
        style={plugin.id === selectedId ? { background: themeVars.bg_button } : undefined}
      >
        <span className="w-4 shrink-0 text-green-500">{plugin.installed ? "✓" : ""}</span>
        <span className={`min-w-0 flex-1 truncate ${plugin.installed ? "" : "opacity-60"}`}>{plugin.name}</span>
        {plugin.installed &&
          hasUpdate(plugin) &&
          (restartPendingIds.has(plugin.id) ? (
            <span className="shrink-0 text-xs text-gray-400">{t("pluginsTab.restartPending")}</span>
          ) : (
            <span className="shrink-0 text-xs text-yellow-500">{t("pluginsTab.updateAvailable")}</span>
          ))}
      </button>
    </li>
  );

  const section = (title: string, rows: ManagedPlugin[]) =>
    rows.length > 0 && (
      <section>
        <h3 className="px-3 pt-3 pb-1 text-xs font-bold opacity-70">{title}</h3>
        <ul>{rows.map(row)}</ul>
      </section>
    );

  return (
    <nav
      aria-label={t("pluginsTab.title")}
      className="w-56 shrink-0 overflow-y-auto text-sm"
      style={{ background: themeVars.bg_sidebar, borderRight: themeVars.border_1px }}
    >
      {section(t("pluginsTab.installed", { count: installed.length }), installed)}
      {section(t("pluginsTab.notInstalled", { count: notInstalled.length }), notInstalled)}
    </nav>
  );
}
