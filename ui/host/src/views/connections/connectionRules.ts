// The rules of the connection panel that depend on data alone: how a status
// looks, which buttons a card enables, which inputs a site has, the panel's
// width limits and the order after a drop.
import type { Connection } from "../../types";

export const DISCORD_SITE_ID = "Discord_d15c0rd0-0000-0000-0000-000000000001";
export const PRIVATE_TWITCASTING_SITE_ID = "ツイキャス（プライベート）_6f3a9f72-9b0c-4e2f-8a1d-5c7e3b4d2f9a";

export interface StatusLook {
  dot: string;
  textKey: string;
}

const GREY = "#9ca3af";
const STATUS_LOOKS = new Map<string, StatusLook>([
  ["Connected", { dot: "#22c55e", textKey: "status.connected" }],
  ["Connecting", { dot: "#eab308", textKey: "status.connecting" }],
  ["Disconnected", { dot: GREY, textKey: "status.disconnected" }],
  ["Created", { dot: GREY, textKey: "status.created" }],
  ["Error", { dot: "#ef4444", textKey: "status.error" }],
  ["Pending", { dot: "#eab308", textKey: "status.pending" }],
]);
const UNKNOWN_LOOK: StatusLook = { dot: GREY, textKey: "status.unknown" };

export function statusType(conn: Connection): string {
  const status = conn.status as unknown;
  if (typeof status === "object" && status !== null && typeof (status as { type?: unknown }).type === "string") {
    return (status as { type: string }).type;
  }
  return "";
}

export function statusLook(conn: Connection): StatusLook {
  return STATUS_LOOKS.get(statusType(conn)) ?? UNKNOWN_LOOK;
}

/** Site and cookie source can be changed only while the connection is at rest. */
export function isEditable(conn: Connection): boolean {
  const type = statusType(conn);
  return type === "Disconnected" || type === "Created";
}

/** A text member of the connection's input state, or nothing. */
export function inputText(conn: Connection, key: string): string | undefined {
  const state = conn.input_state;
  if (typeof state !== "object" || state === null || Array.isArray(state)) return undefined;
  const value = (state as Record<string, unknown>)[key];
  return typeof value === "string" ? value : undefined;
}

/** The connection with one member of its input state replaced (other members kept). */
export function withInputText(conn: Connection, key: string, value: string): Connection {
  const state = conn.input_state;
  const base = typeof state === "object" && state !== null && !Array.isArray(state) ? (state as Record<string, unknown>) : {};
  return { ...conn, input_state: { ...base, [key]: value } };
}

export function isReadyToConnect(conn: Connection): boolean {
  if (!conn.site_id || !conn.url || statusType(conn) === "Pending") return false;
  return conn.site_id !== DISCORD_SITE_ID || !!inputText(conn, "bot_token");
}

export function canConnect(conn: Connection, isConnecting: boolean): boolean {
  return statusType(conn) !== "Connected" && !isConnecting && isReadyToConnect(conn);
}

export function canDisconnect(conn: Connection, isConnecting: boolean): boolean {
  return !isEditable(conn) && !isConnecting;
}

export function canRemove(conn: Connection, isRemoving: boolean): boolean {
  const type = statusType(conn);
  return type !== "Connected" && type !== "Connecting" && !isRemoving;
}

/** The secret fields a site asks for, besides the URL or channel id. */
export type SecretKey = "bot_token" | "password";

export const HEX_COLOR = /^#[0-9A-Fa-f]{6}$/;
export const CONNECTION_COLOR_DEFAULTS = { bgColor: "#1f2937", textColor: "#ffffff" } as const;
export type ColorKey = keyof typeof CONNECTION_COLOR_DEFAULTS;

export function advancedText(conn: Connection, key: string): string | undefined {
  const value = conn.advanced_settings?.[key];
  return typeof value === "string" ? value : undefined;
}

export const SIDEBAR_WIDTH = { initial: 320, min: 200, max: 600, collapsed: 32 } as const;

/** A stored width the panel accepts, or nothing (it then keeps its own). */
export function storedSidebarWidth(value: unknown): number | null {
  return typeof value === "number" && value >= SIDEBAR_WIDTH.min && value <= SIDEBAR_WIDTH.max ? value : null;
}

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_WIDTH.max, Math.max(SIDEBAR_WIDTH.min, width));
}

/**
 * The list after dropping the item with id `dragged` on the item with id
 * `target`: the dragged item takes the index the target had. Null when nothing moves.
 */
export function reorderedByDrop<T>(list: readonly T[], idOf: (item: T) => string, dragged: string, target: string): T[] | null {
  if (dragged === target) return null;
  const from = list.findIndex((x) => idOf(x) === dragged);
  const to = list.findIndex((x) => idOf(x) === target);
  if (from < 0 || to < 0) return null;
  const next = [...list];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
