// The right pane of the plugins tab: one plugin's details and the buttons that
// install, update or uninstall it.
import { useTranslation } from "react-i18next";
import { pageLocale } from "../../i18n";
import type { ManagedPlugin } from "../../types";
import { hasUpdate, updateTargetOf } from "./pluginRules";

export interface PluginDetailsProps {
  plugin: ManagedPlugin;
  busy: boolean;
  restartPending: boolean;
  onInstall: () => void;
  onUpdate: () => void;
  onUninstall: () => void;
}

const buttonClass = "rounded px-3 py-1 text-white disabled:opacity-50";

export function PluginDetails({ plugin, busy, restartPending, onInstall, onUpdate, onUninstall }: PluginDetailsProps) {
  const { t, i18n } = useTranslation();
  const locale = pageLocale(i18n.resolvedLanguage ?? i18n.language);
  const offer = updateTargetOf(plugin);
  const label = (key: string) => (busy ? t("pluginsTab.processing") : t(key));

  return (
    <article aria-label={plugin.name} className="flex flex-col gap-2 p-4 text-sm">
      <div>
        <h3 className="break-all text-xl font-bold">{plugin.name}</h3>
        <p className="break-all text-xs text-gray-400">{plugin.id}</p>
      </div>
      <p className="whitespace-pre-wrap break-words text-gray-400">{plugin.description}</p>
      <p>{t("pluginsTab.downloadCount", { value: plugin.download_count.toLocaleString(locale) })}</p>
      <p>
        {t("pluginsTab.targetVersion")}
        {offer ? `${offer.version} (${offer.channel})` : t("pluginsTab.none")}
      </p>
      {plugin.installed_version && <p>{t("pluginsTab.installedVersion", { version: plugin.installed_version })}</p>}
      <div className="flex flex-wrap items-center gap-2 pt-1">
        {plugin.installed ? (
          <span className="rounded bg-green-700 px-2 py-0.5 text-xs text-white">{t("pluginsTab.installedBadge")}</span>
        ) : (
          <span className="rounded bg-gray-600 px-2 py-0.5 text-xs text-white">{t("pluginsTab.notInstalledBadge")}</span>
        )}
        {plugin.installed &&
          hasUpdate(plugin) &&
          (restartPending ? (
            <span className="text-xs italic text-gray-400">{t("pluginsTab.restartPendingHint")}</span>
          ) : (
            <button type="button" disabled={busy} onClick={onUpdate} className={`${buttonClass} bg-yellow-600`}>
              {label("pluginsTab.update")}
            </button>
          ))}
        {plugin.installed ? (
          <button type="button" disabled={busy} onClick={onUninstall} className={`${buttonClass} bg-red-600`}>
            {label("pluginsTab.uninstall")}
          </button>
        ) : (
          <button type="button" disabled={busy || !offer} onClick={onInstall} className={`${buttonClass} bg-blue-600`}>
            {label("pluginsTab.install")}
          </button>
        )}
      </div>
    </article>
  );
}
