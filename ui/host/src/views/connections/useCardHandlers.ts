// What the panel does for its cards: every command a card's edit leads to,
// with the page-list edits made before the command answers and the logs and
// alerts of failures. Secrets never go into a log record.
import { useMemo, type MutableRefObject } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { Connection } from "../../types";
import type { CardHandlers } from "./ConnectionCard";
import { withInputText, type ColorKey, type SecretKey } from "./connectionRules";
import { showAlert } from "../alert";

/** The panel's state that the handlers read live and change. */
export interface PanelState {
  connectionsRef: MutableRefObject<Connection[]>;
  connectingIdsRef: MutableRefObject<ReadonlySet<string>>;
  removingRef: MutableRefObject<ReadonlySet<string>>;
  nameEditsRef: MutableRefObject<Record<string, string>>;
  /** The URL typed into a card's field and not yet left: a new list keeps it. */
  typedUrlRef: MutableRefObject<{ id: string; url: string } | null>;
  onConnectionsReload: () => Promise<Connection[]>;
  onConnectionsChange: (connections: Connection[]) => void;
  onConnectingIdsChange: (ids: Set<string>) => void;
  setNameEdit(id: string, name: string): void;
  setFocusedName(id: string | null): void;
  setRemoving(ids: ReadonlySet<string>): void;
  toggleSecretVisible(id: string): void;
  openUrlMenu(id: string, x: number, y: number, field: HTMLInputElement): void;
}

/** The four keys every settings update sends; null means "unchanged". */
export function settingsUpdate(connectionId: string, change: {
  url?: string | null;
  browserId?: string | null;
  advancedSettings?: Record<string, unknown> | null;
  inputState?: Record<string, string | null>;
}) {
  const args: Record<string, unknown> = {
    connectionId,
    url: change.url ?? null,
    browserId: change.browserId ?? null,
    advancedSettings: change.advancedSettings ?? null,
  };
  if (change.inputState) args.inputState = change.inputState;
  return invoke("update_connection_settings", args);
}

/** Stores the URL, asks which site it belongs to and sets that site; null when none answered. */
export async function storeAndDetectUrl(connectionId: string, url: string, reload: () => Promise<unknown>) {
  await settingsUpdate(connectionId, { url: url || null });
  if (!url) return;
  const siteId = await invoke<string | null>("detect_url", { url });
  if (typeof siteId !== "string" || siteId === "") return;
  await invoke("set_connection_site", { connectionId, siteId });
  await reload();
}

function fetchAccountInfo(connectionId: string, from: "site" | "browser") {
  invoke("fetch_account_info", { connectionId }).then(
    () => logger.info(`fetch_account_info invoked from ${from} change`, { connectionId }),
    (e: unknown) => logger.warn(`fetch_account_info failed from ${from} change`, { connectionId, error: errorText(e) }),
  );
}

export function useCardHandlers(state: PanelState): CardHandlers {
  const { t } = useTranslation();

  return useMemo<CardHandlers>(() => {
    const find = (id: string) => state.connectionsRef.current.find((c) => c.connection_id === id);
    const edit = (id: string, change: (c: Connection) => Connection) => {
      const next = state.connectionsRef.current.map((c) => (c.connection_id === id ? change(c) : c));
      state.connectionsRef.current = next;
      state.onConnectionsChange(next);
    };
    const setConnecting = (ids: Set<string>) => {
      state.connectingIdsRef.current = ids;
      state.onConnectingIdsChange(ids);
    };
    const secretChange = (key: SecretKey) => (id: string, text: string) => edit(id, (c) => withInputText(c, key, text));
    const secretBlur = (key: SecretKey) => (id: string) => {
      const conn = find(id);
      if (!conn) return;
      const input = conn.input_state as Record<string, unknown> | null;
      const value = input && typeof input === "object" && typeof input[key] === "string" ? (input[key] as string) : null;
      settingsUpdate(id, { inputState: { [key]: value } }).catch((e: unknown) =>
        logger.error(`Failed to update ${key}`, { connectionId: id, error: errorText(e) }),
      );
    };

    return {
      onNameChange: (id, name) => state.setNameEdit(id, name),
      onNameFocus: (id) => state.setFocusedName(id),
      onNameBlur: (id) => {
        state.setFocusedName(null);
        const conn = find(id);
        const newName = state.nameEditsRef.current[id];
        if (!conn || newName === undefined || newName === conn.name) return;
        invoke("rename_connection", { connectionId: id, newName })
          .then(() => state.onConnectionsReload())
          .catch((e: unknown) => logger.error("Failed to rename connection", { connectionId: id, error: errorText(e) }));
      },

      onSiteChange: (conn, siteId) => {
        const connectionId = conn.connection_id;
        logger.info("set_connection_site start", { connectionId, siteId });
        invoke("set_connection_site", { connectionId, siteId }).then(
          () => {
            edit(connectionId, (c) => ({ ...c, site_id: siteId }));
            if (conn.browser_id) fetchAccountInfo(connectionId, "site");
          },
          (e: unknown) => {
            logger.error("set_connection_site failed", { connectionId, siteId, error: errorText(e) });
            showAlert(t("connectionSidebar.alertSiteSetFailed"));
          },
        );
      },

      onBrowserChange: (conn, browserId) => {
        const connectionId = conn.connection_id;
        logger.info("update_connection_settings(browser) start", { connectionId, browserId });
        settingsUpdate(connectionId, { browserId })
          .then(async () => {
            await state.onConnectionsReload();
            if (conn.site_id && browserId) fetchAccountInfo(connectionId, "browser");
          })
          .catch((e: unknown) => {
            logger.error("update_connection_settings(browser) failed", { connectionId, browserId, error: errorText(e) });
            showAlert(t("connectionSidebar.alertBrowserSetFailed"));
          });
      },

      onUrlChange: (id, url) => {
        state.typedUrlRef.current = { id, url };
        edit(id, (c) => ({ ...c, url }));
      },
      onUrlBlur: (id) => {
        if (state.typedUrlRef.current?.id === id) state.typedUrlRef.current = null;
        const url = find(id)?.url ?? "";
        settingsUpdate(id, { url: url || null }).catch((e: unknown) =>
          logger.error("Failed to update URL", { connectionId: id, error: errorText(e) }),
        );
      },
      onUrlPaste: (id, field) => {
        // The web view inserts the pasted text itself; read the field once it has.
        setTimeout(() => {
          storeAndDetectUrl(id, field.value, state.onConnectionsReload).catch((e: unknown) =>
            logger.error("Failed to detect URL", { connectionId: id, error: errorText(e) }),
          );
        }, 0);
      },
      onUrlContextMenu: (id, event, field) => {
        event.preventDefault();
        event.stopPropagation();
        state.openUrlMenu(id, event.clientX, event.clientY, field);
      },

      onPasswordChange: secretChange("password"),
      onPasswordBlur: secretBlur("password"),
      onBotTokenChange: secretChange("bot_token"),
      onBotTokenBlur: secretBlur("bot_token"),

      onColorChange: (conn, key: ColorKey, value) => {
        const connectionId = conn.connection_id;
        const advancedSettings = { ...(find(connectionId)?.advanced_settings ?? {}), [key]: value };
        edit(connectionId, (c) => ({ ...c, advanced_settings: advancedSettings }));
        settingsUpdate(connectionId, { advancedSettings }).catch((e: unknown) =>
          logger.error("Failed to update connection color", { connectionId, colorType: key, error: errorText(e) }),
        );
      },

      onConnect: (conn) => {
        const connectionId = conn.connection_id;
        if (state.connectingIdsRef.current.has(connectionId)) return;
        setConnecting(new Set([...state.connectingIdsRef.current, connectionId]));
        invoke("connect", { connectionId }).catch((e: unknown) => {
          logger.error("Failed to connect", { connectionId, error: errorText(e) });
          const next = new Set(state.connectingIdsRef.current);
          next.delete(connectionId);
          setConnecting(next);
        });
      },
      onDisconnect: (conn) => {
        const connectionId = conn.connection_id;
        invoke("disconnect", { connectionId }).catch((e: unknown) =>
          logger.error("Failed to disconnect", { connectionId, error: errorText(e) }),
        );
      },

      onRemove: (conn) => {
        const connectionId = conn.connection_id;
        if (state.removingRef.current.has(connectionId)) return;
        const marked = new Set(state.removingRef.current).add(connectionId);
        state.removingRef.current = marked;
        state.setRemoving(marked);
        const unmark = () => {
          const next = new Set(state.removingRef.current);
          next.delete(connectionId);
          state.removingRef.current = next;
          state.setRemoving(next);
        };
        invoke("remove_connection", { connectionId })
          .then(
            () => state.onConnectionsReload(),
            (e: unknown) => {
              const error = errorText(e);
              logger.error("Failed to remove connection", { connectionId, error });
              if (error.includes("接続が見つかりません")) return state.onConnectionsReload();
              if (error.includes("接続中の接続は削除できません")) showAlert(t("connectionSidebar.alertCannotRemoveConnected"));
              else showAlert(t("connectionSidebar.alertRemoveFailed", { message: error }));
            },
          )
          .finally(unmark);
      },

      onToggleSecretVisible: (id) => state.toggleSecretVisible(id),
    };
    // The state object's members are refs and stable callbacks.
  }, [state, t]);
}
