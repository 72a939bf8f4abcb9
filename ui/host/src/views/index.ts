// The views the frame mounts, one block per area; a view's props interface is
// what the frame gives it. The frame imports its views from here only, so page
// tests can swap them.

// The comments tab.
export { CommentsView, type CommentsViewProps } from "./comments/CommentsView";

// The connection panel, users and NG words.
export { ConnectionSidebar, type ConnectionSidebarHandle, type ConnectionSidebarProps } from "./connections/ConnectionSidebar";
export { UsersView, type UsersViewProps } from "./connections/UsersView";
export { NgWordsView, type NgWordsViewProps } from "./connections/NgWordsView";

// The settings screen and the title bar.
export { SettingsScreen, type SettingsScreenProps } from "./settings/SettingsScreen";
export { TitleBar, type TitleBarProps } from "./settings/TitleBar";

// Updates and plugins.
export { UpdatesTab, type UpdatesTabProps } from "./updates/UpdatesTab";
export { PluginsTab, type PluginsTabHandle, type PluginsTabProps } from "./updates/PluginsTab";
export {
  CoreUpdateModal,
  PluginUpdateModal,
  type CoreUpdateModalProps,
  type PluginUpdateModalProps,
} from "./updates/UpdateModals";
