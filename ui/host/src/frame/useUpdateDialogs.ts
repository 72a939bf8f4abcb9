// The two update dialogs: the forced core update, which stays until the
// program restarts, and the offer of plugin updates.
import { useCallback, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { dialog, errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { PendingCoreUpdate, PluginUpdateItem } from "../types";
import type { PluginManagerHandle } from "../views/updates/PluginManager";

export interface UpdateDialogsInputs {
  /** The plugin manager, while its tab is shown. */
  pluginManagerRef: RefObject<PluginManagerHandle | null>;
  /** Runs after plugin updates were applied. */
  onPluginsUpdated: () => void;
}

export function useUpdateDialogs({ pluginManagerRef, onPluginsUpdated }: UpdateDialogsInputs) {
  const { t } = useTranslation();
  const [coreUpdateRequired, setCoreUpdateRequired] = useState<PendingCoreUpdate | null>(null);
  const [coreUpdating, setCoreUpdating] = useState(false);
  const [coreUpdateError, setCoreUpdateError] = useState<string | null>(null);
  const [pluginUpdateItems, setPluginUpdateItems] = useState<PluginUpdateItem[] | null>(null);
  const [applyingPluginUpdates, setApplyingPluginUpdates] = useState(false);

  const requireCoreUpdate = useCallback((pending: PendingCoreUpdate) => {
    setCoreUpdateRequired(pending);
    setCoreUpdateError(null);
  }, []);

  const applyForcedCoreUpdate = useCallback(async () => {
    if (!coreUpdateRequired || coreUpdating) return;
    setCoreUpdating(true);
    setCoreUpdateError(null);
    try {
      const zipPath = await invoke<string>("download_core_update", {
        version: coreUpdateRequired.target_version,
        channel: coreUpdateRequired.channel,
        sha256: coreUpdateRequired.sha256,
      });
      await invoke("apply_core_update", { zipPath });
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to apply forced core update", { error });
      setCoreUpdateError(error);
      setCoreUpdating(false);
    }
  }, [coreUpdateRequired, coreUpdating]);

  const offerPluginUpdates = useCallback((items: PluginUpdateItem[]) => setPluginUpdateItems(items), []);
  const closePluginUpdates = useCallback(() => setPluginUpdateItems(null), []);

  /** A forced item stays checked. */
  const onPluginItemChecked = useCallback((id: string, checked: boolean) => {
    setPluginUpdateItems((items) =>
      items ? items.map((i) => (i.id === id && (checked || !i.isForced) ? { ...i, checked } : i)) : items,
    );
  }, []);

  const applyPluginUpdates = useCallback(async () => {
    const chosen = (pluginUpdateItems ?? []).filter((i) => i.checked);
    if (chosen.length === 0 || applyingPluginUpdates) return;
    setApplyingPluginUpdates(true);
    try {
      await invoke("apply_plugin_updates", {
        updates: chosen.map((i) => ({ id: i.id, version: i.newVersion, channel: i.channel })),
      });
      pluginManagerRef.current?.addPendingIds(chosen.map((i) => i.id));
      pluginManagerRef.current?.refresh();
      onPluginsUpdated();
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to apply plugin updates", { error });
      dialog
        .message(t("app.pluginUpdateFailed", { error }))
        .catch((de) => { logger.error("Failed to show message", { error: errorText(de) }); });
    } finally {
      setApplyingPluginUpdates(false);
      setPluginUpdateItems(null);
    }
  }, [pluginUpdateItems, applyingPluginUpdates, pluginManagerRef, onPluginsUpdated, t]);

  return {
    coreUpdateRequired,
    coreUpdating,
    coreUpdateError,
    requireCoreUpdate,
    applyForcedCoreUpdate,
    pluginUpdateItems,
    applyingPluginUpdates,
    offerPluginUpdates,
    closePluginUpdates,
    onPluginItemChecked,
    applyPluginUpdates,
  };
}
