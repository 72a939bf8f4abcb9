// The views the frame mounts, one block per area. A view replaces its stand-in
// in its own folder and keeps the props interface: those are the frame's inputs.
// The frame imports its views from here only, so page tests can swap them.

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
export { UpdatesView, type UpdatesViewProps } from "./updates/UpdatesView";
export { PluginManager, type PluginManagerHandle, type PluginManagerProps } from "./updates/PluginManager";
export { CoreUpdateDialog, PluginUpdateDialog } from "./updates/UpdateDialogs";
