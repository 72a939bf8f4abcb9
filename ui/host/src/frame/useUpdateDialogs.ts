// The two update dialogs: the required host update, which stays until the
// program restarts, and the offer of plugin updates found at start.
import { useCallback, useRef, useState, type RefObject } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { PendingCoreUpdate, PluginUpdateItem } from "../types";
import { showAlert } from "../views/alert";
import type { PluginsTabHandle } from "../views/updates/PluginsTab";

export interface UpdateDialogsInputs {
  /** The plugins tab, while it is shown. */
  pluginsTabRef: RefObject<PluginsTabHandle | null>;
  /** Reloads the sites and browsers after plugin updates were applied; never rejects. */
  onPluginsUpdated: () => Promise<void>;
}

export function useUpdateDialogs({ pluginsTabRef, onPluginsUpdated }: UpdateDialogsInputs) {
  const { t } = useTranslation();
  const [coreUpdateRequired, setCoreUpdateRequired] = useState<PendingCoreUpdate | null>(null);
  const [coreUpdating, setCoreUpdating] = useState(false);
  const [coreUpdateError, setCoreUpdateError] = useState<string | null>(null);
  const [pluginUpdateItems, setPluginUpdateItems] = useState<PluginUpdateItem[] | null>(null);
  const [applyingPluginUpdates, setApplyingPluginUpdates] = useState(false);
  // Read by the handlers at once, so a second click before the next render starts nothing.
  const coreUpdatingRef = useRef(false);
  const applyingRef = useRef(false);

  const requireCoreUpdate = useCallback((pending: PendingCoreUpdate) => {
    setCoreUpdateRequired(pending);
    setCoreUpdateError(null);
  }, []);

  const applyRequiredCoreUpdate = useCallback(async () => {
    if (!coreUpdateRequired || coreUpdatingRef.current) return;
    coreUpdatingRef.current = true;
    setCoreUpdating(true);
    setCoreUpdateError(null);
    try {
      const zipPath = await invoke<string>("download_core_update", {
        version: coreUpdateRequired.target_version,
        channel: coreUpdateRequired.channel,
        sha256: coreUpdateRequired.sha256,
      });
      // A successful apply ends the program, whether or not its answer still
      // arrives: the dialog stays busy until then.
      await invoke("apply_core_update", { zipPath });
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to apply forced core update", { error });
      setCoreUpdateError(error);
      coreUpdatingRef.current = false;
      setCoreUpdating(false);
    }
  }, [coreUpdateRequired]);

  const offerPluginUpdates = useCallback((items: PluginUpdateItem[]) => setPluginUpdateItems(items), []);
  const closePluginUpdates = useCallback(() => setPluginUpdateItems(null), []);

  /** A forced item stays checked. */
  const onPluginItemChecked = useCallback((id: string, checked: boolean) => {
    setPluginUpdateItems((items) =>
      items ? items.map((i) => (i.id === id && (checked || !i.isForced) ? { ...i, checked } : i)) : items,
    );
  }, []);

  /** One attempt, then the dialog closes whatever the outcome. */
  const applyPluginUpdates = useCallback(async () => {
    const chosen = (pluginUpdateItems ?? []).filter((i) => i.checked);
    if (chosen.length === 0 || applyingRef.current) return;
    applyingRef.current = true;
    setApplyingPluginUpdates(true);
    try {
      await invoke("apply_plugin_updates", {
        updates: chosen.map((i) => ({ id: i.id, version: i.newVersion, channel: i.channel })),
      });
      const pluginsTab = pluginsTabRef.current;
      if (pluginsTab) {
        pluginsTab.addPendingIds(chosen.map((i) => i.id));
        await pluginsTab.refresh();
      }
      await onPluginsUpdated();
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to apply plugin updates", { error });
      showAlert(t("app.pluginUpdateFailed", { error }));
    } finally {
      applyingRef.current = false;
      setApplyingPluginUpdates(false);
      setPluginUpdateItems(null);
    }
  }, [pluginUpdateItems, pluginsTabRef, onPluginsUpdated, t]);

  return {
    coreUpdateRequired,
    coreUpdating,
    coreUpdateError,
    requireCoreUpdate,
    applyRequiredCoreUpdate,
    pluginUpdateItems,
    applyingPluginUpdates,
    offerPluginUpdates,
    closePluginUpdates,
    onPluginItemChecked,
    applyPluginUpdates,
  };
}
