// The records the recorder sends to its page, as the page reads them.

export type HostLinkStatus = "disconnected" | "connecting" | "connected";

export type RecordMode = "manual" | "all";

export interface RecorderStatus {
  is_recording: boolean;
  mode: RecordMode;
  comment_count: number;
  path: string | null;
  elapsed_ms: number | null;
  save_images: boolean;
}

export interface KnownConnection {
  connection_id: string;
  name: string;
}

/** Where a running replay stands; the event carries null once no replay runs. */
export interface ReplayProgress {
  current_ms: number;
  total_ms: number;
  is_paused: boolean;
  speed: number;
}

export interface CommentRow {
  id: number;
  offset_ms: number;
  connection_id: string;
  service: string;
  sender_id: string;
  sender_name: string;
  body: string;
  kind: string;
  platform_ts: number;
}

export interface CommentPage {
  total: number;
  rows: CommentRow[];
}

export interface ServiceCount {
  service: string;
  count: number;
}

export interface SenderCount {
  sender_id: string;
  sender_name: string;
  count: number;
}

export interface KindCount {
  kind: string;
  count: number;
}

export interface HistogramBucket {
  start_ms: number;
  count: number;
}

export interface SessionFacets {
  services: ServiceCount[];
  senders: SenderCount[];
}

export interface SessionStats {
  total_comments: number;
  unique_senders: number;
  duration_ms: number;
  first_comment_ms: number | null;
  last_comment_ms: number | null;
  services: ServiceCount[];
  top_senders: SenderCount[];
  kinds: KindCount[];
  peak: HistogramBucket | null;
}

export interface SessionSearchResult {
  path: string;
  name: string;
  label: string | null;
  started_at_ms: number | null;
  match_count: number;
  matches: CommentRow[];
}

export interface SessionConnection {
  connection_id: string;
  name: string;
  site_name: string | null;
  broadcaster_name: string | null;
}

export interface SessionSummary {
  name: string;
  path: string;
  started_at_ms: number | null;
  ended_at_ms: number | null;
  label: string | null;
  comment_count: number;
  connections: SessionConnection[];
}

/** What the session detail reads of its target: a list item or a search result. */
export type SessionTarget = Pick<SessionSummary, "path" | "name" | "label" | "started_at_ms">;

/** The session that the session list shows, and the search text its detail starts with. */
export interface Selection {
  target: SessionTarget;
  query: string;
}
