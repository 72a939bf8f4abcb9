// The rows of the stream-metadata grid: one per connection, in list order.
import type { Connection, StreamMetadata } from "../../types";

export interface MetadataRow {
  connection_id: string;
  connection_name: string;
  broadcaster_name: string;
  title: string;
  elapsed_time: string;
  start_time?: number;
  viewer_count: string;
  total_viewer_count: string;
  others: string;
}

const DASH = "-";

function text(v: unknown): string {
  if (v === null || v === undefined) return DASH;
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

export function metadataRow(connection: Connection, meta: StreamMetadata | undefined): MetadataRow {
  const m = meta ?? {};
  const row: MetadataRow = {
    connection_id: connection.connection_id,
    connection_name: connection.name,
    broadcaster_name: text(m.broadcaster_name),
    title: text(m.title),
    elapsed_time: "",
    viewer_count: text(m.viewer_count),
    total_viewer_count: text(m.total_viewer_count),
    others: text(m.others),
  };
  if (typeof m.start_time === "number" && Number.isFinite(m.start_time)) row.start_time = m.start_time;
  return row;
}

const sameRow = (a: MetadataRow, b: MetadataRow) =>
  (Object.keys(a) as (keyof MetadataRow)[]).every((k) => a[k] === b[k]) && Object.keys(a).length === Object.keys(b).length;

/** The rows for the connections; a row whose values did not change keeps its object. */
export function metadataRows(
  connections: readonly Connection[],
  metadataMap: Readonly<Record<string, StreamMetadata>>,
  previous: readonly MetadataRow[],
): MetadataRow[] {
  const old = new Map(previous.map((r) => [r.connection_id, r]));
  return connections.map((c) => {
    const row = metadataRow(c, metadataMap[c.connection_id]);
    const before = old.get(c.connection_id);
    return before && sameRow(before, row) ? before : row;
  });
}

/** Time since the stream started: "H:MM:SS" from an hour on, else "M:SS"; "-" without a start. */
export function elapsedText(startTime: number | undefined, nowMs: number): string {
  if (startTime === undefined) return DASH;
  const s = Math.max(0, Math.floor(nowMs / 1000 - startTime));
  const two = (n: number) => String(n).padStart(2, "0");
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  const seconds = s % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
}
