// The page frame: shared state, start-up calls, native event listeners, the
// comment row buffer, and the window layout (title bar, sidebar, tabs, views).
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { dialog, errorText, invoke, listen } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { isSafeImageUrl } from "@plx/shared/safeUrl";
import { columnsToSettings, defaultColumns, relabelColumns, restoreColumns } from "./frame/columns";
import { createCommentBuffer, mergeCommentRows } from "./frame/commentBuffer";
import { dropStartTime, keepMetadataOf, mergeStreamMetadata, type MetadataMap } from "./frame/metadata";
import { prefetchAccountInfo } from "./frame/prefetch";
import { DEFAULT_PINNED_TABS, MAIN_TABS, restorePinnedTabs, togglePinnedTab, visibleTabs, type TabId } from "./frame/tabs";
import { UNKNOWN_SITE, flattenUserSettings, makeUserKey, nestUserSettings, withUserEntry } from "./frame/userKeys";
import { timeLocale } from "./i18n";
import { CommentColorInfo, type ColorInfoSources } from "./theme/colorInfo";
import { applyThemeColors, resolveThemeColors, themePresets, themeVars, type ThemeColors } from "./theme/themes";
import type {
  BrowserEntry,
  Column,
  ColumnSettings,
  CommentRecord,
  CommentRow,
  Connection,
  CoreSettings,
  PendingCoreUpdate,
  PluginUpdateItem,
  PluginUpdateNotice,
  SiteEntry,
  UpdateInfo,
  UserEntry,
  UserSettingsMap,
} from "./types";
import { RichText } from "./views/RichText";
import { CoreUpdateDialog, PluginUpdateDialog } from "./views/UpdateDialogs";
import {
  CommentList,
  ConnectionSidebar,
  NgWordsView,
  PluginManager,
  SettingsScreen,
  TitleBar,
  UpdatesView,
  UsersView,
  type ConnectionSidebarHandle,
  type PluginManagerHandle,
} from "./views/placeholders";

export const STARTUP_RETRY_DELAYS_MS = [1000, 3000, 5000] as const;

/** A status line kept as its key, so it follows a language switch. */
interface Message {
  key: string;
  values?: Record<string, string>;
}

type Payload = Record<string, unknown>;

function asObject(payload: unknown): Payload | null {
  return typeof payload === "object" && payload !== null && !Array.isArray(payload) ? (payload as Payload) : null;
}

function stringField(payload: unknown, key: string): string | null {
  const v = asObject(payload)?.[key];
  return typeof v === "string" ? v : null;
}

/** The list with the item appended, unless an item with the same id is there already. */
function appendUnique<T, K extends keyof T>(list: T[], item: T, key: K): T[] {
  return list.some((x) => x[key] === item[key]) ? list : [...list, item];
}

function toPluginUpdateItems(payload: unknown): PluginUpdateItem[] | null {
  if (!Array.isArray(payload)) return null;
  const items = (payload as PluginUpdateNotice[])
    .filter((n) => asObject(n) !== null && typeof n.id === "string")
    .map((n) => ({
      id: n.id,
      name: n.name,
      currentVersion: n.current_version,
      newVersion: n.new_version,
      channel: n.channel,
      isForced: n.is_forced === true,
      reason: n.reason ?? null,
      checked: true,
    }));
  // An empty announcement has nothing to offer; it opens no dialog.
  return items.length > 0 ? items : null;
}

export function PageFrame() {
  const { t, i18n } = useTranslation();

  const [activeTab, setActiveTab] = useState<TabId>("comments");
  const [comments, setComments] = useState<CommentRow[]>([]);
  const [connections, setConnectionsState] = useState<Connection[]>([]);
  const [sites, setSites] = useState<SiteEntry[]>([]);
  const [browsers, setBrowsers] = useState<BrowserEntry[]>([]);
  const [connectingIds, setConnectingIds] = useState<Set<string>>(() => new Set());
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checkingUpdate, setCheckingUpdate] = useState(false);
  const [downloadingUpdate, setDownloadingUpdate] = useState(false);
  const [updateMessage, setUpdateMessage] = useState<Message | null>(null);
  const [coreSettings, setCoreSettings] = useState<CoreSettings | null>(null);
  const [themeColors, setThemeColors] = useState<ThemeColors>(themePresets.dark);
  const [userSettings, setUserSettingsState] = useState<UserSettingsMap>({});
  const [focusUserKey, setFocusUserKey] = useState<string | null>(null);
  const [metadataMap, setMetadataMap] = useState<MetadataMap>({});
  const [emotesMap, setEmotesMap] = useState<Record<string, unknown[]>>({});
  const [pinnedTabs, setPinnedTabs] = useState<TabId[]>(() => [...DEFAULT_PINNED_TABS]);
  const [ngWords, setNgWords] = useState<string[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  const [pluginUpdateItems, setPluginUpdateItems] = useState<PluginUpdateItem[] | null>(null);
  const [applyingPluginUpdates, setApplyingPluginUpdates] = useState(false);
  const [coreUpdateRequired, setCoreUpdateRequired] = useState<PendingCoreUpdate | null>(null);
  const [coreUpdating, setCoreUpdating] = useState(false);
  const [coreUpdateError, setCoreUpdateError] = useState<string | null>(null);
  const [columns, setColumnsState] = useState<Column[]>(() => defaultColumns(t));

  // Live references: read by views and colour rules without causing redraws.
  const coreSettingsRef = useRef<CoreSettings | null>(null);
  const connectionMapRef = useRef<ReadonlyMap<string, Connection>>(new Map());
  const siteDisplayNamesRef = useRef<ReadonlyMap<string, string>>(new Map());
  const userSettingsRef = useRef<UserSettingsMap>({});
  const columnsRef = useRef<Column[]>(columns);
  const pinnedTabsRef = useRef<TabId[]>(pinnedTabs);
  const colorSources = useMemo<ColorInfoSources>(
    () => ({
      settingsRef: coreSettingsRef,
      connectionMapRef,
      siteDisplayNamesRef,
      userSettingsRef,
    }),
    [],
  );

  const sidebarRef = useRef<ConnectionSidebarHandle>(null);
  const pluginManagerRef = useRef<PluginManagerHandle>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const downloadingRef = useRef(false);

  const setConnections = useCallback((list: Connection[]) => {
    connectionMapRef.current = new Map(list.map((c) => [c.connection_id, c]));
    setConnectionsState(list);
  }, []);

  const setUserSettings = useCallback((map: UserSettingsMap) => {
    userSettingsRef.current = map;
    setUserSettingsState(map);
  }, []);

  const setColumns = useCallback((cols: Column[]) => {
    columnsRef.current = cols;
    setColumnsState(cols);
  }, []);

  useEffect(() => {
    siteDisplayNamesRef.current = new Map(sites.map((s) => [s.site_id, s.display_name]));
  }, [sites]);

  // ---- loaders shared by start-up, events and views ----

  const reloadConnections = useCallback(async (): Promise<Connection[]> => {
    try {
      const list = (await invoke<Connection[]>("get_connections")) ?? [];
      setConnections(list);
      setMetadataMap((m) => keepMetadataOf(m, list.map((c) => c.connection_id)));
      return list;
    } catch (e) {
      logger.error("Failed to load connections", { error: errorText(e) });
      return [];
    }
  }, [setConnections]);

  const loadSitesAndBrowsers = useCallback(async () => {
    try {
      const [s, b] = await Promise.all([invoke<SiteEntry[]>("get_sites"), invoke<BrowserEntry[]>("get_browsers")]);
      setSites(s ?? []);
      setBrowsers(b ?? []);
    } catch (e) {
      logger.error("Failed to load sites and browsers", { error: errorText(e) });
    }
  }, []);

  const loadCoreSettings = useCallback(async () => {
    try {
      const settings = await invoke<CoreSettings>("get_settings", { target: "core" });
      coreSettingsRef.current = settings;
      setCoreSettings(settings);
    } catch (e) {
      logger.error("Failed to load core settings", { error: errorText(e) });
    }
  }, []);

  const loadUserSettings = useCallback(async () => {
    try {
      setUserSettings(flattenUserSettings(await invoke("get_settings", { target: "user_settings" })));
    } catch (e) {
      logger.error("Failed to load user settings", { error: errorText(e) });
    }
  }, [setUserSettings]);

  /** Start-up and manual checks differ in what "no update" and a failure do. */
  const checkForUpdates = useCallback(async (manual: boolean) => {
    setCheckingUpdate(true);
    try {
      const info = await invoke<UpdateInfo | null>("check_for_updates");
      if (info) {
        setUpdateInfo(info);
        setActiveTab("updates");
        setUpdateMessage({ key: "app.updateAvailable", values: { version: info.version, channel: info.channel } });
      } else {
        if (manual) setUpdateInfo(null);
        setUpdateMessage({ key: "app.upToDate" });
      }
    } catch (e) {
      const error = errorText(e);
      if (manual) {
        logger.error("Failed to check for updates", { error });
        setUpdateMessage({ key: "app.updateCheckFailed", values: { error } });
      } else {
        logger.error("Failed startup update check", { error });
      }
    } finally {
      setCheckingUpdate(false);
    }
  }, []);

  // ---- the comment row buffer ----

  const buffer = useMemo(
    () => createCommentBuffer<CommentRow>((rows) => setComments((current) => mergeCommentRows(current, rows))),
    [],
  );

  // ---- start-up and listeners, for the frame's whole life ----

  useEffect(() => {
    const suppressMenu = (e: MouseEvent) => e.preventDefault();
    document.addEventListener("contextmenu", suppressMenu);

    invoke<string[] | null>("get_pinned_tabs").then(
      (saved) => {
        const tabs = restorePinnedTabs(saved);
        pinnedTabsRef.current = tabs;
        setPinnedTabs(tabs);
      },
      (e) => logger.error("get_pinned_tabs failed", { error: errorText(e) }),
    );
    invoke<string[]>("get_ng_words").then(
      (words) => setNgWords(Array.isArray(words) ? words : []),
      (e) => logger.error("get_ng_words failed", { error: errorText(e) }),
    );
    invoke<ColumnSettings | null>("get_column_settings").then(
      (saved) => {
        if (saved) setColumns(restoreColumns(saved, (key) => i18n.t(key)));
      },
      (e) => logger.error("get_column_settings failed", { error: errorText(e) }),
    );

    void reloadConnections().then((list) => prefetchAccountInfo("initial-load", list));
    const timers = STARTUP_RETRY_DELAYS_MS.map((ms) =>
      setTimeout(() => {
        void reloadConnections().then((list) => prefetchAccountInfo(`startup-retry-${ms}ms`, list));
      }, ms),
    );

    void loadSitesAndBrowsers();
    void loadCoreSettings();
    void loadUserSettings();

    const reload = () => void reloadConnections();
    const leaveConnecting = (payload: unknown) => {
      const id = stringField(payload, "connection_id");
      if (id === null) return;
      setConnectingIds((ids) => {
        if (!ids.has(id)) return ids;
        const next = new Set(ids);
        next.delete(id);
        return next;
      });
    };

    const handlers: Record<string, (payload: unknown) => void> = {
      "comment-received": (payload) => {
        if (!Array.isArray(payload)) return;
        const rows = (payload as CommentRecord[]).map(
          (row): CommentRow => ({
            ...row,
            colorInfo: new CommentColorInfo(
              colorSources,
              row.connection_id,
              makeUserKey(row.site_id, row.user_id),
              row.is_first === true,
            ),
          }),
        );
        buffer.push(rows);
      },
      "delete-all-by-user": (payload) => {
        const userId = stringField(payload, "user_id");
        const connectionId = stringField(payload, "connection_id");
        if (userId === null || connectionId === null) return;
        const hide = (rows: CommentRow[]) =>
          rows.map((r) =>
            r.user_id === userId && r.connection_id === connectionId && r.is_visible ? { ...r, is_visible: false } : r,
          );
        // Rows of that user still waiting for the next flush are hidden too.
        buffer.updatePending(hide);
        setComments(hide);
      },
      connected: (payload) => {
        leaveConnecting(payload);
        reload();
      },
      disconnected: (payload) => {
        leaveConnecting(payload);
        const id = stringField(payload, "connection_id");
        if (id !== null) setMetadataMap((m) => dropStartTime(m, id));
        reload();
      },
      "connect-failed": (payload) => {
        leaveConnecting(payload);
        reload();
      },
      "site-added": (payload) => {
        logger.info("site-added event received", { payload });
        const site = asObject(payload) as SiteEntry | null;
        if (typeof site?.site_id === "string") setSites((list) => appendUnique(list, site, "site_id"));
        reload();
      },
      "browser-added": (payload) => {
        logger.info("browser-added event received", { payload });
        const browser = asObject(payload) as BrowserEntry | null;
        if (typeof browser?.browser_id === "string") setBrowsers((list) => appendUnique(list, browser, "browser_id"));
      },
      "browser-removed": (payload) => {
        logger.info("browser-removed event received", { payload });
        const id = stringField(payload, "browser_id");
        if (id !== null) setBrowsers((list) => list.filter((b) => b.browser_id !== id));
      },
      "connection-added": reload,
      "connection-updated": reload,
      "connection-account-updated": reload,
      "connection-comment-availability-updated": reload,
      "connection-removed": (payload) => {
        const id = stringField(payload, "connection_id");
        if (id !== null) {
          const keep = (rows: CommentRow[]) => rows.filter((r) => r.connection_id !== id);
          buffer.updatePending(keep);
          setComments(keep);
        }
        reload();
      },
      "stream-metadata": (payload) => {
        const p = asObject(payload);
        if (p) setMetadataMap((m) => mergeStreamMetadata(m, p));
      },
      "comment-emotes-updated": (payload) => {
        const id = stringField(payload, "connection_id");
        const emotes = asObject(payload)?.emotes;
        if (id !== null) setEmotesMap((m) => ({ ...m, [id]: Array.isArray(emotes) ? emotes : [] }));
      },
      "plugin-update-available": (payload) => {
        const items = toPluginUpdateItems(payload);
        if (items) setPluginUpdateItems(items);
      },
      "core-update-required": (payload) => {
        const p = asObject(payload);
        if (!p || typeof p.target_version !== "string") return;
        setCoreUpdateRequired(p as unknown as PendingCoreUpdate);
        setCoreUpdateError(null);
      },
      "user-nickname-updated": (payload) => {
        const userId = stringField(payload, "user_id");
        const nickname = stringField(payload, "nickname");
        const connectionId = stringField(payload, "connection_id");
        if (userId === null || nickname === null) return;
        const siteId = (connectionId !== null && connectionMapRef.current.get(connectionId)?.site_id) || UNKNOWN_SITE;
        setUserSettings(withUserEntry(userSettingsRef.current, makeUserKey(siteId, userId), { nickname }));
      },
    };
    const unlisteners = Object.entries(handlers).map(([event, handler]) => listen(event, handler));

    invoke<PendingCoreUpdate | null>("get_pending_core_update").then(
      (pending) => {
        if (pending) {
          setCoreUpdateRequired(pending);
          setCoreUpdateError(null);
        }
      },
      (e) => logger.error("get_pending_core_update failed", { error: errorText(e) }),
    );
    void checkForUpdates(false);

    return () => {
      document.removeEventListener("contextmenu", suppressMenu);
      for (const unlisten of unlisteners) unlisten();
      for (const timer of timers) clearTimeout(timer);
      buffer.cancel();
    };
    // Runs once: everything it uses is stable for the frame's life.
  }, []);

  // ---- theme and language follow the core settings ----

  useEffect(() => {
    const colors = resolveThemeColors(coreSettings?.theme ?? "dark", coreSettings?.custom_theme_colors);
    applyThemeColors(colors);
    setThemeColors(colors);
    const language = typeof coreSettings?.language === "string" ? coreSettings.language : "ja";
    if (i18n.language !== language) void i18n.changeLanguage(language);
  }, [coreSettings, i18n]);

  const language = i18n.resolvedLanguage ?? i18n.language;
  useEffect(() => {
    setColumns(relabelColumns(columnsRef.current, t));
  }, [language, t, setColumns]);

  // ---- columns ----

  const saveColumns = useCallback(
    (cols: Column[]) => {
      setColumns(cols);
      // A failed save is left to the page's unhandled-rejection hook.
      void invoke("save_column_settings", { settings: columnsToSettings(cols) });
    },
    [setColumns],
  );
  const onColumnResize = useCallback(
    (key: string, width: number) => saveColumns(columnsRef.current.map((c) => (c.key === key ? { ...c, width } : c))),
    [saveColumns],
  );
  const onColumnVisibilityChange = useCallback(
    (key: string, visible: boolean) =>
      saveColumns(
        columnsRef.current.map((c) => (c.key === key && (visible || c.hideable !== false) ? { ...c, visible } : c)),
      ),
    [saveColumns],
  );
  const onColumnOrderChange = useCallback((cols: Column[]) => saveColumns([...cols]), [saveColumns]);

  // ---- pinned tabs and the overflow menu ----

  const togglePin = useCallback((id: TabId) => {
    if (id === "comments") return;
    const tabs = togglePinnedTab(pinnedTabsRef.current, id);
    pinnedTabsRef.current = tabs;
    setPinnedTabs(tabs);
    invoke("save_pinned_tabs", { tabs }).catch((e) => logger.error("save_pinned_tabs failed", { error: errorText(e) }));
  }, []);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuOpen]);

  // ---- user settings ----

  const changeUser = useCallback(
    (siteId: string, userId: string, patch: Partial<UserEntry>) => {
      const map = withUserEntry(userSettingsRef.current, makeUserKey(siteId, userId), patch);
      setUserSettings(map);
      invoke("update_settings", { target: "user_settings", data: nestUserSettings(map) }).catch((e) =>
        logger.error("Failed to save user settings", { error: errorText(e) }),
      );
    },
    [setUserSettings],
  );

  // ---- updates ----

  const downloadAndApplyUpdate = useCallback(async () => {
    if (!updateInfo || downloadingRef.current) return;
    downloadingRef.current = true;
    setDownloadingUpdate(true);
    setUpdateMessage({ key: "app.downloadingUpdate" });
    try {
      const zipPath = await invoke<string>("download_core_update", {
        version: updateInfo.version,
        channel: updateInfo.channel,
        sha256: updateInfo.sha256,
      });
      setUpdateMessage({ key: "app.applyingUpdate" });
      await invoke("apply_core_update", { zipPath });
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to download or apply update", { error });
      setUpdateMessage({ key: "app.updateFailed", values: { error } });
    } finally {
      downloadingRef.current = false;
      setDownloadingUpdate(false);
    }
  }, [updateInfo]);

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
      void loadSitesAndBrowsers();
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to apply plugin updates", { error });
      dialog
        .message(t("app.pluginUpdateFailed", { error }))
        .catch((de) => logger.error("Failed to show message", { error: errorText(de) }));
    } finally {
      setApplyingPluginUpdates(false);
      setPluginUpdateItems(null);
    }
  }, [pluginUpdateItems, applyingPluginUpdates, loadSitesAndBrowsers, t]);

  // ---- comment cells ----

  const locale = timeLocale(language);
  const connectionNames = useMemo(() => new Map(connections.map((c) => [c.connection_id, c.name])), [connections]);
  const renderCell = useCallback(
    (row: CommentRow, key: string): ReactNode => {
      const content = ((): ReactNode => {
        switch (key) {
          case "timestamp":
            return new Date(row.timestamp * 1000).toLocaleTimeString(locale);
          case "connection_name":
            return connectionNames.get(row.connection_id) ?? "";
          case "avatar_url":
            return isSafeImageUrl(row.avatar_url) ? (
              <img src={row.avatar_url} alt="" className="h-8 w-8 rounded-full object-cover" />
            ) : null;
          case "user_name": {
            const nickname = userSettings[makeUserKey(row.site_id, row.user_id)]?.nickname;
            return (
              <>
                <RichText parts={nickname ? [{ type: "text", text: nickname }] : (row.user_name ?? [])} />
                {(row.badges ?? []).map((b, i) =>
                  isSafeImageUrl(b.image_url) ? (
                    <img key={i} src={b.image_url} alt={b.name} title={b.name} className="ml-1 inline-block h-4 w-4" />
                  ) : (
                    <span key={i} className="ml-1 rounded bg-gray-600 px-1 text-xs">
                      {b.name}
                    </span>
                  ),
                )}
              </>
            );
          }
          case "text":
            return (
              <>
                {row.kind === "monetary" && row.amount_text && <b className="mr-1">{row.amount_text}</b>}
                <RichText parts={row.text ?? []} />
              </>
            );
          default: {
            const v = (row as unknown as Record<string, unknown>)[key];
            if (v === null || v === undefined) return "";
            return typeof v === "object" ? JSON.stringify(v) : String(v);
          }
        }
      })();
      if (row.kind === "monetary") return <span className="italic text-yellow-400">{content}</span>;
      if (row.kind === "system") return <span className="italic text-gray-400">{content}</span>;
      return content;
    },
    [locale, connectionNames, userSettings],
  );

  // ---- layout ----

  const openTab = (id: TabId) => {
    setActiveTab(id);
    setMenuOpen(false);
  };
  const activeUnpinned = !pinnedTabs.includes(activeTab);
  const tabButton = (active: boolean) =>
    `px-3 py-1 text-sm ${active ? "border-b-2 border-blue-400 font-bold" : "opacity-70 hover:opacity-100"}`;

  return (
    <div className="flex h-screen flex-col" style={{ background: themeVars.bg_main, color: themeVars.text_main }}>
      {coreUpdateRequired && (
        <CoreUpdateDialog
          coreUpdateRequired={coreUpdateRequired}
          coreUpdating={coreUpdating}
          coreUpdateError={coreUpdateError}
          onUpdate={() => void applyForcedCoreUpdate()}
        />
      )}
      {pluginUpdateItems && (
        <PluginUpdateDialog
          items={pluginUpdateItems}
          applying={applyingPluginUpdates}
          onItemCheckedChange={onPluginItemChecked}
          onApply={() => void applyPluginUpdates()}
          onClose={() => setPluginUpdateItems(null)}
        />
      )}
      <TitleBar themeColors={themeColors} />
      <div className="flex min-h-0 flex-1">
        <ConnectionSidebar
          ref={sidebarRef}
          connections={connections}
          sites={sites}
          browsers={browsers}
          connectingIds={connectingIds}
          coreSettings={coreSettings}
          coreSettingsRef={coreSettingsRef}
          onConnectionsReload={reloadConnections}
          onConnectionsChange={setConnections}
          onConnectingIdsChange={setConnectingIds}
        />
        <main className="flex min-w-0 flex-1 flex-col">
          <nav role="tablist" className="flex items-center" style={{ borderBottom: themeVars.border_1px }}>
            {visibleTabs(pinnedTabs).map((id) => (
              <button key={id} role="tab" aria-selected={activeTab === id} className={tabButton(activeTab === id)} onClick={() => openTab(id)}>
                {t(`tabs.${id}`)}
              </button>
            ))}
            <div ref={menuRef} className="relative ml-auto">
              <button
                title={t("app.overflowMenuTitle")}
                aria-haspopup="menu"
                aria-expanded={menuOpen}
                data-active={activeUnpinned || undefined}
                className={tabButton(activeUnpinned)}
                onClick={() => setMenuOpen((open) => !open)}
              >
                ⋯
              </button>
              {menuOpen && (
                <ul role="menu" className="absolute right-0 z-30 min-w-40 rounded shadow" style={{ background: themeVars.bg_sidebar }}>
                  {MAIN_TABS.map(({ id, alwaysPinned }) => {
                    const pinned = pinnedTabs.includes(id);
                    return (
                      <li key={id} role="none" className="flex items-center justify-between px-2 py-1">
                        <button role="menuitem" onClick={() => openTab(id)}>
                          {t(`tabs.${id}`)}
                        </button>
                        <button
                          aria-label={`${t(`tabs.${id}`)} ${pinned ? "★" : "☆"}`}
                          title={alwaysPinned ? t("app.pinAlways") : pinned ? t("app.unpin") : t("app.pin")}
                          className={alwaysPinned ? "opacity-40" : ""}
                          onClick={() => togglePin(id)}
                        >
                          {pinned ? "★" : "☆"}
                        </button>
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          </nav>
          <div className="min-h-0 flex-1 overflow-auto">
            <div hidden={activeTab !== "comments"} className="h-full">
              <CommentList
                comments={comments}
                connections={connections}
                metadataMap={metadataMap}
                emotesMap={emotesMap}
                userSettings={userSettings}
                ngWords={ngWords}
                coreSettings={coreSettings}
                coreSettingsRef={coreSettingsRef}
                columns={columns}
                renderCell={renderCell}
                onColumnResize={onColumnResize}
                onColumnVisibilityChange={onColumnVisibilityChange}
                onColumnOrderChange={onColumnOrderChange}
                onNavigateToUsers={(userKey) => {
                  setFocusUserKey(userKey);
                  setActiveTab("users");
                }}
                onSelectConnection={(id) => sidebarRef.current?.scrollToConnection(id)}
              />
            </div>
            {activeTab === "updates" && (
              <UpdatesView
                updateInfo={updateInfo}
                checkingUpdate={checkingUpdate}
                downloadingUpdate={downloadingUpdate}
                updateMessage={updateMessage ? t(updateMessage.key, updateMessage.values) : ""}
                onCheckForUpdates={() => void checkForUpdates(true)}
                onDownloadAndApplyUpdate={() => void downloadAndApplyUpdate()}
              />
            )}
            {activeTab === "plugins" && <PluginManager ref={pluginManagerRef} onSitesReload={() => void loadSitesAndBrowsers()} />}
            {activeTab === "settings" && (
              <SettingsScreen
                onClose={() => {
                  setActiveTab("comments");
                  void loadCoreSettings();
                }}
                onApply={() => void loadCoreSettings()}
              />
            )}
            {activeTab === "users" && (
              <UsersView
                userSettings={userSettings}
                connections={connections}
                focusUserKey={focusUserKey}
                onNicknameChange={(site, user, nickname) => changeUser(site, user, { nickname })}
                onPlxNgChange={(site, user, flag) => changeUser(site, user, { is_plx_ng: flag })}
                onColorChange={(site, user, field, value) => changeUser(site, user, { [field]: value })}
              />
            )}
            {activeTab === "ng-words" && <NgWordsView ngWords={ngWords} onWordsChange={setNgWords} />}
          </div>
        </main>
      </div>
    </div>
  );
}
