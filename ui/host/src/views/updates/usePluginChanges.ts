// The plugins tab's list and its changes: the managed list as last loaded, the
// plugins whose install, update or uninstall is running, and the plugins
// updated while the tab is shown (their new version runs after a restart).
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { ManagedPlugin, UpdateTarget } from "../../types";
import { showAlert } from "../alert";
import { updateTargetOf } from "./pluginRules";

interface Change {
  command: "install_registry_plugin" | "uninstall_registry_plugin";
  args: Record<string, string>;
  failureLog: string;
  failureAlert: string;
  /** Runs after the command succeeded, before the list is reloaded. */
  onDone?: () => void;
}

function withId(ids: ReadonlySet<string>, id: string): ReadonlySet<string> {
  return ids.has(id) ? ids : new Set(ids).add(id);
}

function withoutId(ids: ReadonlySet<string>, id: string): ReadonlySet<string> {
  if (!ids.has(id)) return ids;
  const next = new Set(ids);
  next.delete(id);
  return next;
}

function installArgs(id: string, target: UpdateTarget) {
  return { pluginId: id, version: target.version, channel: target.channel };
}

export function usePluginChanges(onSitesReload: () => Promise<void>) {
  const { t } = useTranslation();
  const [plugins, setPlugins] = useState<ManagedPlugin[]>([]);
  // One entry per running change, so a change that ends first leaves the
  // buttons of another plugin's change disabled.
  const [busyIds, setBusyIds] = useState<ReadonlySet<string>>(new Set());
  const [restartPendingIds, setRestartPendingIds] = useState<ReadonlySet<string>>(new Set());

  /** Reloads the list; on failure the previous list stays. Never rejects. */
  const refresh = useCallback(async () => {
    try {
      const list = await invoke<ManagedPlugin[]>("list_managed_plugins");
      setPlugins(Array.isArray(list) ? list : []);
    } catch (e) {
      logger.error("Failed to load registry plugins", { error: errorText(e) });
    }
  }, []);

  const addPendingIds = useCallback((ids: string[]) => {
    setRestartPendingIds((pending) => ids.reduce(withId, pending));
  }, []);

  const run = useCallback(
    async (id: string, change: Change) => {
      setBusyIds((busy) => withId(busy, id));
      try {
        try {
          await invoke(change.command, change.args);
        } catch (e) {
          // A failed change leaves the list as it was: it is not reloaded.
          const error = errorText(e);
          logger.error(change.failureLog, { pluginId: id, error });
          showAlert(t(change.failureAlert, { error }));
          return;
        }
        change.onDone?.();
        await refresh();
        await onSitesReload();
      } finally {
        setBusyIds((busy) => withoutId(busy, id));
      }
    },
    [refresh, onSitesReload, t],
  );

  const install = useCallback(
    async (row: ManagedPlugin) => {
      const target = updateTargetOf(row);
      if (!target) return;
      await run(row.id, {
        command: "install_registry_plugin",
        args: installArgs(row.id, target),
        failureLog: "Failed to install plugin",
        failureAlert: "pluginsTab.installFailed",
      });
    },
    [run],
  );

  const update = useCallback(
    async (row: ManagedPlugin) => {
      const target = row.update_target;
      if (!target) return;
      await run(row.id, {
        command: "install_registry_plugin",
        args: installArgs(row.id, target),
        failureLog: "Failed to update plugin",
        failureAlert: "pluginsTab.updateFailed",
        onDone: () => addPendingIds([row.id]),
      });
    },
    [run, addPendingIds],
  );

  const uninstall = useCallback(
    async (row: ManagedPlugin) => {
      await run(row.id, {
        command: "uninstall_registry_plugin",
        args: { pluginId: row.id },
        failureLog: "Failed to uninstall plugin",
        failureAlert: "pluginsTab.uninstallFailed",
      });
    },
    [run],
  );

  return { plugins, busyIds, restartPendingIds, refresh, addPendingIds, install, update, uninstall };
}
