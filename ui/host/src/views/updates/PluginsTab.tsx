// The plugins tab: the registry's plugins with the installed ones on the
// left, the chosen plugin's details and changes on the right. Everything here
// starts afresh each time the tab is shown, the restart-pending marks too.
import { useEffect, useImperativeHandle, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { themeVars } from "../../theme/themes";
import { PluginDetails } from "./PluginDetails";
import { PluginList } from "./PluginList";
import { usePluginChanges } from "./usePluginChanges";

/** What the tab offers the frame's plugin update dialog while it is shown. */
export interface PluginsTabHandle {
  /** Reloads the list; never rejects. */
  refresh(): Promise<void>;
  /** Marks plugins as updated, to run their new version after a restart. */
  addPendingIds(ids: string[]): void;
}

export interface PluginsTabProps {
  /** Reloads the frame's sites and browsers; never rejects. */
  onSitesReload: () => Promise<void>;
  ref?: Ref<PluginsTabHandle>;
}

export function PluginsTab({ onSitesReload, ref }: PluginsTabProps) {
  const { t } = useTranslation();
  const changes = usePluginChanges(onSitesReload);
  const { refresh, addPendingIds } = changes;
  const [selectedId, setSelectedId] = useState<string | null>(null);

  useImperativeHandle(ref, () => ({ refresh, addPendingIds }), [refresh, addPendingIds]);
  useEffect(() => {
    void refresh();
  }, [refresh]);

  // A selection whose row has gone (uninstalled and not in the registry) shows nothing.
  const selected = changes.plugins.find((p) => p.id === selectedId) ?? null;

  return (
    <div className="flex h-full flex-col">
      <header className="flex items-center gap-3 px-4 py-2" style={{ borderBottom: themeVars.border_1px }}>
        <h2 className="text-lg font-bold">{t("pluginsTab.title")}</h2>
        <button
          type="button"
          onClick={() => void refresh()}
          className="rounded px-2 py-0.5 text-xs"
          style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
        >
          {t("pluginsTab.reload")}
        </button>
      </header>
      <div className="flex min-h-0 flex-1">
        <PluginList
          plugins={changes.plugins}
          selectedId={selectedId}
          restartPendingIds={changes.restartPendingIds}
          onSelect={setSelectedId}
        />
        <div className="min-w-0 flex-1 overflow-y-auto">
          {selected ? (
            <PluginDetails
              plugin={selected}
              busy={changes.busyIds.has(selected.id)}
              restartPending={changes.restartPendingIds.has(selected.id)}
              onInstall={() => void changes.install(selected)}
              onUpdate={() => void changes.update(selected)}
              onUninstall={() => void changes.uninstall(selected)}
            />
          ) : (
            <p className="flex h-full items-center justify-center text-sm opacity-60">{t("pluginsTab.selectFromList")}</p>
          )}
        </div>
      </div>
    </div>
  );
}
