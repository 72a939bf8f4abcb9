// Records the page receives from the host's commands and events. This file
// imports nothing, so every part of the page can use it.

export interface TextPart {
  type: "text";
  text: string;
}
export interface ImagePart {
  type: "image";
  url: string;
  alt?: string;
  width?: number;
  height?: number;
  [key: string]: unknown;
}
export type MessagePart = TextPart | ImagePart;

export interface Badge {
  id?: string;
  name: string;
  image_url?: string;
}

export interface CommentRecord {
  id: string;
  user_name: MessagePart[];
  user_id: string;
  site_id: string;
  badges: Badge[];
  text: MessagePart[];
  timestamp: number;
  connection_id: string;
  is_visible: boolean;
  replaces_id: string | null;
  kind: string;
  avatar_url?: string;
  amount_text?: string;
  is_first: boolean;
}

/** The state of a connection, as the core writes it: {"type": "Connected"}, {"type": "Error", "message": …}. */
export interface ConnectionStatus {
  type: string;
  message?: string;
}

export interface AccountInfo {
  user_id: string;
  display_name: string;
  avatar_url?: string;
}

export interface Connection {
  connection_id: string;
  plugin_id: string | null;
  status: ConnectionStatus;
  site_id: string | null;
  url: string | null;
  browser_id: string | null;
  advanced_settings: Record<string, unknown> | null;
  input_state: unknown;
  comment_state: unknown;
  input_info: unknown;
  name: string;
  account_info: AccountInfo | null;
  comment_availability: { can_post: boolean; reason?: string | null } | null;
}

export interface SiteEntry {
  site_id: string;
  display_name: string;
  plugin_id: string;
  options_schema?: unknown;
}

export interface BrowserEntry {
  browser_id: string;
  browser_name: string;
  display_name: string;
  plugin_id: string;
}

/** The core settings object; its keys are read where they are used. */
export type CoreSettings = Record<string, unknown>;

export interface UserEntry {
  nickname: string;
  is_plx_ng: boolean;
  bgColor?: string;
  textColor?: string;
  [key: string]: unknown;
}

/** User key ("site::user") to that user's entry. */
export type UserSettingsMap = Record<string, UserEntry>;

/** One row of the comment store's users table, as `get_users` answers it. */
export interface UserRecord {
  user_id: string;
  site_id: string;
  display_name: MessagePart[];
  avatar_url: string | null;
  badges: Badge[];
  connection_id: string;
  comment_count: number;
  last_seen: number;
  is_site_ng: boolean;
}

export type StreamMetadata = Record<string, unknown>;

export interface UpdateInfo {
  version: string;
  channel: string;
  fileName: string;
  /** Left out when the registry does not give the package's size. */
  fileSize?: number;
  sha256: string;
  uploadedAt: string;
}

export interface PendingCoreUpdate {
  target_version: string;
  channel: string;
  sha256: string;
}

export interface PluginUpdateNotice {
  id: string;
  name: string;
  current_version: string;
  new_version: string;
  channel: string;
  is_forced: boolean;
  reason: string | null;
}

/** The newest version of each registry channel; null where a channel offers none. */
export interface PluginChannels {
  stable: string | null;
  beta: string | null;
  alpha: string | null;
}

export interface UpdateTarget {
  channel: string;
  version: string;
}

/** One row of the plugin manager: a registry plugin, an installed one, or both. */
export interface ManagedPlugin {
  id: string;
  name: string;
  description: string;
  download_count: number;
  channels: PluginChannels;
  installed: boolean;
  installed_version: string | null;
  installed_channel: string | null;
  /** Only on installed rows: the newer version on the installed plugin's own channel. */
  update_target: UpdateTarget | null;
}

export interface PluginUpdateItem {
  id: string;
  name: string;
  currentVersion: string;
  newVersion: string;
  channel: string;
  isForced: boolean;
  reason: string | null;
  checked: boolean;
}

export interface Column {
  key: string;
  label: string;
  width: number;
  visible: boolean;
  resizable: boolean;
  wrap?: boolean;
  hideable?: boolean;
}

export interface ColumnSettings {
  order: string[];
  widths: Record<string, number>;
  visibility: Record<string, boolean>;
}

/** A value read through a live reference: always the latest, and reading it causes no redraw. */
export interface LiveRef<T> {
  readonly current: T;
}
