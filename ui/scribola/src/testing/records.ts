// Record builders and bridge helpers for the page tests.
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { setNativeBridge } from "@plx/shared/native";
import type { CommentRow, SessionStats, SessionSummary } from "../types";

export function installBridge(): FakeBridge {
  const bridge = new FakeBridge();
  setNativeBridge(bridge);
  return bridge;
}

export function session(over: Partial<SessionSummary> = {}): SessionSummary {
  return {
    name: "20260105-090300.plxsession",
    path: "/logs/20260105-090300.plxsession",
    started_at_ms: null,
    ended_at_ms: null,
    label: null,
    comment_count: 0,
    connections: [],
    ...over,
  };
}

export function comment(id: number, over: Partial<CommentRow> = {}): CommentRow {
  return {
    id,
    offset_ms: id * 1000,
    connection_id: "c0000000-0000-0000-0000-000000000001",
    service: "youtube",
    sender_id: `u${id}`,
    sender_name: `user${id}`,
    body: `body ${id}`,
    kind: "Chat",
    platform_ts: 0,
    ...over,
  };
}

export function stats(over: Partial<SessionStats> = {}): SessionStats {
  return {
    total_comments: 0,
    unique_senders: 0,
    duration_ms: 0,
    first_comment_ms: null,
    last_comment_ms: null,
    services: [],
    top_senders: [],
    kinds: [],
    peak: null,
    ...over,
  };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

/** A command answer that the test settles when it wants. */
export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A bridge that answers the frame's and the tabs' loading commands as an idle recorder would. */
export function idleRecorderBridge(): FakeBridge {
  return installBridge()
    .handle("get_connection_status", () => "disconnected")
    .handle("get_recorder_status", () => ({
      is_recording: false,
      mode: "manual",
      comment_count: 0,
      path: null,
      elapsed_ms: null,
      save_images: false,
    }))
    .handle("get_known_connections", () => [])
    .handle("get_excluded_connections", () => [])
    .handle("list_sessions", () => [])
    .handle("get_session_facets", () => ({ services: [], senders: [] }))
    .handle("get_session_stats", () => stats())
    .handle("get_session_histogram", () => [])
    .handle("get_session_comments", () => ({ total: 0, rows: [] }))
    .handle("search_sessions", () => []);
}

/**
 * A text matcher for a line whose recorded texts sit in elements of their own:
 * it finds the innermost element whose whole text is `text`.
 */
export function wholeText(text: string) {
  return (_content: string, element: Element | null) =>
    element?.textContent === text && ![...element.children].some((child) => child.textContent === text);
}
