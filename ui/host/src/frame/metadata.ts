import type { StreamMetadata } from "../types";

export type MetadataMap = Record<string, StreamMetadata>;

/** Lays the payload's fields over the connection's metadata, or over nothing when `clear` is true. */
export function mergeStreamMetadata(map: MetadataMap, payload: Record<string, unknown>): MetadataMap {
  const id = payload.connection_id;
  if (typeof id !== "string") return map;
  const { clear, ...fields } = payload;
  const base = clear === true ? {} : (map[id] ?? {});
  return { ...map, [id]: { ...base, ...fields } };
}

/** A stream that ended has no start time any more; the rest of its metadata stays. */
export function dropStartTime(map: MetadataMap, connectionId: string): MetadataMap {
  const entry = map[connectionId];
  if (!entry || !("start_time" in entry)) return map;
  const { start_time: _dropped, ...rest } = entry;
  return { ...map, [connectionId]: rest };
}

/** Keeps only the metadata of the given connections. */
export function keepMetadataOf(map: MetadataMap, connectionIds: readonly string[]): MetadataMap {
  const keep = new Set(connectionIds);
  const entries = Object.entries(map).filter(([id]) => keep.has(id));
  return entries.length === Object.keys(map).length ? map : Object.fromEntries(entries);
}
