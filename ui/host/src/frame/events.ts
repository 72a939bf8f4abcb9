// The native events the frame listens to for its whole life: each handler
// checks its payload and hands the parts it uses to the frame's state.
import { listen } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type {
  BrowserEntry,
  CommentRecord,
  Connection,
  PendingCoreUpdate,
  PluginUpdateItem,
  PluginUpdateNotice,
  SiteEntry,
} from "../types";
import { UNKNOWN_SITE, makeUserKey } from "./userKeys";

/** What the events change, one action per change. */
export interface FrameEventActions {
  addComments(records: CommentRecord[]): void;
  hideUserComments(userId: string, connectionId: string): void;
  dropConnectionComments(connectionId: string): void;
  reloadConnections(): Promise<Connection[]>;
  leaveConnecting(connectionId: string): void;
  streamEnded(connectionId: string): void;
  mergeMetadata(payload: Record<string, unknown>): void;
  setEmotes(connectionId: string, emotes: unknown[]): void;
  addSite(site: SiteEntry): void;
  addBrowser(browser: BrowserEntry): void;
  removeBrowser(browserId: string): void;
  siteOfConnection(connectionId: string): string | null;
  setNickname(userKey: string, nickname: string): void;
  offerPluginUpdates(items: PluginUpdateItem[]): void;
  requireCoreUpdate(pending: PendingCoreUpdate): void;
}

type Payload = Record<string, unknown>;

function asObject(payload: unknown): Payload | null {
  return typeof payload === "object" && payload !== null && !Array.isArray(payload) ? (payload as Payload) : null;
}

function stringField(payload: unknown, key: string): string | null {
  const v = asObject(payload)?.[key];
  return typeof v === "string" ? v : null;
}

function toPluginUpdateItems(payload: unknown): PluginUpdateItem[] | null {
  if (!Array.isArray(payload)) return null;
  return (payload as PluginUpdateNotice[])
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
}

export function frameEventHandlers(actions: FrameEventActions): Record<string, (payload: unknown) => void> {
  const reload = () => void actions.reloadConnections();
  const leaveConnecting = (payload: unknown) => {
    const id = stringField(payload, "connection_id");
    if (id !== null) actions.leaveConnecting(id);
  };

  return {
    "comment-received": (payload) => {
      if (Array.isArray(payload)) actions.addComments(payload as CommentRecord[]);
    },
    "delete-all-by-user": (payload) => {
      const userId = stringField(payload, "user_id");
      const connectionId = stringField(payload, "connection_id");
      if (userId !== null && connectionId !== null) actions.hideUserComments(userId, connectionId);
    },
    connected: (payload) => {
      leaveConnecting(payload);
      reload();
    },
    disconnected: (payload) => {
      leaveConnecting(payload);
      const id = stringField(payload, "connection_id");
      if (id !== null) actions.streamEnded(id);
      reload();
    },
    "connect-failed": (payload) => {
      leaveConnecting(payload);
      reload();
    },
    "site-added": (payload) => {
      logger.info("site-added event received", { payload });
      const site = asObject(payload) as SiteEntry | null;
      if (typeof site?.site_id === "string") actions.addSite(site);
      reload();
    },
    "browser-added": (payload) => {
      logger.info("browser-added event received", { payload });
      const browser = asObject(payload) as BrowserEntry | null;
      if (typeof browser?.browser_id === "string") actions.addBrowser(browser);
    },
    "browser-removed": (payload) => {
      logger.info("browser-removed event received", { payload });
      const id = stringField(payload, "browser_id");
      if (id !== null) actions.removeBrowser(id);
    },
    "connection-added": reload,
    "connection-updated": reload,
    "connection-account-updated": reload,
    "connection-comment-availability-updated": reload,
    "connection-removed": (payload) => {
      const id = stringField(payload, "connection_id");
      if (id !== null) actions.dropConnectionComments(id);
      reload();
    },
    "stream-metadata": (payload) => {
      const p = asObject(payload);
      if (p) actions.mergeMetadata(p);
    },
    "comment-emotes-updated": (payload) => {
      const id = stringField(payload, "connection_id");
      const emotes = asObject(payload)?.emotes;
      if (id !== null) actions.setEmotes(id, Array.isArray(emotes) ? emotes : []);
    },
    "plugin-update-available": (payload) => {
      const items = toPluginUpdateItems(payload);
      if (items) actions.offerPluginUpdates(items);
    },
    "core-update-required": (payload) => {
      const p = asObject(payload);
      if (p && typeof p.target_version === "string") actions.requireCoreUpdate(p as unknown as PendingCoreUpdate);
    },
    "user-nickname-updated": (payload) => {
      const userId = stringField(payload, "user_id");
      const nickname = stringField(payload, "nickname");
      const connectionId = stringField(payload, "connection_id");
      if (userId === null || nickname === null) return;
      const siteId = (connectionId !== null && actions.siteOfConnection(connectionId)) || UNKNOWN_SITE;
      actions.setNickname(makeUserKey(siteId, userId), nickname);
    },
  };
}

/** Registers every handler; the returned function removes them all. */
export function listenToFrameEvents(actions: FrameEventActions): () => void {
  const unlisteners = Object.entries(frameEventHandlers(actions)).map(([event, handler]) => listen(event, handler));
  return () => {
    for (const unlisten of unlisteners) unlisten();
  };
}
