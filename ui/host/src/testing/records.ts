// Record builders for the page's tests: every member present, with defaults
// that a test overrides where its case needs another value.
import type { CommentRecord, Connection, ManagedPlugin } from "../types";

export function testConnection(id: string, extra: Partial<Connection> = {}): Connection {
  return {
    connection_id: id,
    plugin_id: null,
    status: { type: "Created" },
    site_id: null,
    url: null,
    browser_id: null,
    advanced_settings: null,
    input_state: null,
    comment_state: null,
    input_info: null,
    name: id,
    account_info: null,
    comment_availability: null,
    ...extra,
  };
}

export function testComment(id: string, extra: Partial<CommentRecord> = {}): CommentRecord {
  return {
    id,
    user_name: [{ type: "text", text: `name-${id}` }],
    user_id: "u1",
    site_id: "yt",
    badges: [],
    text: [{ type: "text", text: `text-${id}` }],
    timestamp: 0,
    connection_id: "c1",
    is_visible: true,
    replaces_id: null,
    kind: "chat",
    is_first: false,
    ...extra,
  };
}

/** A registry plugin that is not installed, offered on "stable". */
export function testManagedPlugin(id: string, extra: Partial<ManagedPlugin> = {}): ManagedPlugin {
  return {
    id,
    name: `name-${id}`,
    description: `description-${id}`,
    download_count: 0,
    channels: { stable: "1.0.0", beta: null, alpha: null },
    installed: false,
    installed_version: null,
    installed_channel: null,
    update_target: null,
    ...extra,
  };
}
