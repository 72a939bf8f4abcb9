// The page frame: it holds the state that several views share (in the hooks of
// frame/), runs the start-up, and lays out the window: the update dialogs, the
// title bar, the connection sidebar on the left, and on the right the tab bar
// over the active view. Each view is wired in its own block below.
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { TabBar } from "./frame/TabBar";
import { useRenderCell } from "./frame/cells";
import { LiveCommentsView } from "./frame/LiveCommentsView";
import type { TabId } from "./frame/tabs";
import { useColumns } from "./frame/useColumns";
import { useCommentRows } from "./frame/useCommentRows";
import { useConnectionData } from "./frame/useConnectionData";
import { useCoreSettings } from "./frame/useCoreSettings";
import { usePinnedTabs } from "./frame/usePinnedTabs";
import { useStartup } from "./frame/useStartup";
import { useUpdateDialogs } from "./frame/useUpdateDialogs";
import { useUpdates } from "./frame/useUpdates";
import { useUserSettings } from "./frame/useUserSettings";
import type { ColorInfoSources } from "./theme/colorInfo";
import { themeVars } from "./theme/themes";
import {
  ConnectionSidebar,
  CoreUpdateModal,
  NgWordsView,
  PluginsTab,
  PluginUpdateModal,
  SettingsScreen,
  TitleBar,
  UpdatesTab,
  UsersView,
  type ConnectionSidebarHandle,
  type PluginsTabHandle,
} from "./views";

export function PageFrame() {
  const { t } = useTranslation();

  const [activeTab, setActiveTab] = useState<TabId>("comments");
  const [focusUserKey, setFocusUserKey] = useState<string | null>(null);
  const [ngWords, setNgWords] = useState<string[]>([]);
  const sidebarRef = useRef<ConnectionSidebarHandle>(null);
  const pluginsTabRef = useRef<PluginsTabHandle>(null);

  const data = useConnectionData();
  const core = useCoreSettings();
  const users = useUserSettings();
  const columns = useColumns();
  const pinned = usePinnedTabs();

  // The colour rules of every row read these live, so rows follow later changes.
  const colorSources = useMemo<ColorInfoSources>(
    () => ({
      settingsRef: core.coreSettingsRef,
      connectionMapRef: data.connectionMapRef,
      siteDisplayNamesRef: data.siteDisplayNamesRef,
      userSettingsRef: users.userSettingsRef,
    }),
    [core.coreSettingsRef, data.connectionMapRef, data.siteDisplayNamesRef, users.userSettingsRef],
  );
  const rows = useCommentRows(colorSources);

  const showUpdatesTab = useCallback(() => setActiveTab("updates"), []);
  const updates = useUpdates(showUpdatesTab);
  const dialogs = useUpdateDialogs({ pluginsTabRef, onPluginsUpdated: data.loadSitesAndBrowsers });

  useStartup({
    restoreSavedTabs: pinned.restoreSavedTabs,
    setNgWords,
    restoreSavedColumns: columns.restoreSavedColumns,
    reloadConnections: data.reloadConnections,
    loadSitesAndBrowsers: data.loadSitesAndBrowsers,
    loadCoreSettings: core.loadCoreSettings,
    loadUserSettings: users.loadUserSettings,
    events: {
      addComments: rows.addComments,
      hideUserComments: rows.hideUserComments,
      dropConnectionComments: rows.dropConnectionComments,
      reloadConnections: data.reloadConnections,
      leaveConnecting: data.leaveConnecting,
      streamEnded: data.streamEnded,
      mergeMetadata: data.mergeMetadata,
      setEmotes: data.setEmotes,
      addSite: data.addSite,
      addBrowser: data.addBrowser,
      removeBrowser: data.removeBrowser,
      siteOfConnection: data.siteOfConnection,
      setNickname: users.setNickname,
      offerPluginUpdates: dialogs.offerPluginUpdates,
      requireCoreUpdate: dialogs.requireCoreUpdate,
    },
    requireCoreUpdate: dialogs.requireCoreUpdate,
    checkForUpdates: updates.checkForUpdates,
  });

  const renderCell = useRenderCell(data.connections, users.userSettings);

  return (
    <div className="flex h-screen flex-col" style={{ background: themeVars.bg_main, color: themeVars.text_main }}>
      {dialogs.coreUpdateRequired && (
        <CoreUpdateModal
          coreUpdateRequired={dialogs.coreUpdateRequired}
          coreUpdating={dialogs.coreUpdating}
          coreUpdateError={dialogs.coreUpdateError}
          onUpdate={() => void dialogs.applyRequiredCoreUpdate()}
        />
      )}
      {/* Nothing behind the required-update dialog takes clicks, focus or keys. */}
      <div inert={dialogs.coreUpdateRequired !== null} className="flex min-h-0 flex-1 flex-col">
        {dialogs.pluginUpdateItems && (
          <PluginUpdateModal
            items={dialogs.pluginUpdateItems}
            applying={dialogs.applyingPluginUpdates}
            onItemCheckedChange={dialogs.onPluginItemChecked}
            onApply={() => void dialogs.applyPluginUpdates()}
            onClose={dialogs.closePluginUpdates}
          />
        )}
        <TitleBar themeColors={core.themeColors} />
        <div className="flex min-h-0 flex-1">
          <ConnectionSidebar
            ref={sidebarRef}
            connections={data.connections}
            sites={data.sites}
            browsers={data.browsers}
            connectingIds={data.connectingIds}
            coreSettings={core.coreSettings}
            coreSettingsRef={core.coreSettingsRef}
            onConnectionsReload={data.reloadConnections}
            onConnectionsChange={data.setConnections}
            onConnectingIdsChange={data.setConnectingIds}
          />
          <main className="flex min-w-0 flex-1 flex-col">
            <TabBar activeTab={activeTab} pinnedTabs={pinned.pinnedTabs} onOpenTab={setActiveTab} onTogglePin={pinned.togglePin} />
            <div className="min-h-0 flex-1 overflow-auto">
              {/* Always mounted, so its scroll position and input survive tab changes. */}
              <div hidden={activeTab !== "comments"} className="h-full">
                <LiveCommentsView
                  comments={rows.comments}
                  commentsVersion={rows.commentsVersion}
                  connections={data.connections}
                  metadataMap={data.metadataMap}
                  emotesMap={data.emotesMap}
                  userSettings={users.userSettings}
                  ngWords={ngWords}
                  coreSettings={core.coreSettings}
                  coreSettingsRef={core.coreSettingsRef}
                  columns={columns.columns}
                  renderCell={renderCell}
                  onColumnResize={columns.onColumnResize}
                  onColumnVisibilityChange={columns.onColumnVisibilityChange}
                  onColumnOrderChange={columns.onColumnOrderChange}
                  onNavigateToUsers={(userKey) => {
                    setFocusUserKey(userKey);
                    setActiveTab("users");
                  }}
                  onSelectConnection={(id) => sidebarRef.current?.scrollToConnection(id)}
                />
              </div>
              {activeTab === "updates" && (
                <UpdatesTab
                  updateInfo={updates.updateInfo}
                  checkingUpdate={updates.checkingUpdate}
                  downloadingUpdate={updates.downloadingUpdate}
                  updateMessage={updates.updateMessage ? t(updates.updateMessage.key, updates.updateMessage.values) : ""}
                  onCheckForUpdates={() => void updates.checkForUpdates(true)}
                  onDownloadAndApplyUpdate={() => void updates.downloadAndApplyUpdate()}
                />
              )}
              {activeTab === "plugins" && (
                <PluginsTab ref={pluginsTabRef} onSitesReload={data.loadSitesAndBrowsers} />
              )}
              {activeTab === "settings" && (
                <SettingsScreen
                  onClose={() => {
                    setActiveTab("comments");
                    void core.loadCoreSettings();
                  }}
                  onApply={() => void core.loadCoreSettings()}
                />
              )}
              {activeTab === "users" && (
                <UsersView
                  userSettings={users.userSettings}
                  connections={data.connections}
                  focusUserKey={focusUserKey}
                  onNicknameChange={(site, user, nickname) => users.changeUser(site, user, { nickname })}
                  onPlxNgChange={(site, user, flag) => users.changeUser(site, user, { is_plx_ng: flag })}
                  onColorChange={(site, user, field, value) => users.changeUser(site, user, { [field]: value })}
                />
              )}
              {activeTab === "ng-words" && <NgWordsView ngWords={ngWords} onWordsChange={setNgWords} />}
            </div>
          </main>
        </div>
      </div>
    </div>
  );
}
