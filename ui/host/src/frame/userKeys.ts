import type { UserEntry, UserSettingsMap } from "../types";

export const UNKNOWN_SITE = "__unknown__";

export function makeUserKey(siteId: string, userId: string): string {
  return `${siteId}::${userId}`;
}

/** Splits at the first "::"; a key without one is a user id of no site. */
export function splitUserKey(key: string): { siteId: string; userId: string } {
  const at = key.indexOf("::");
  if (at < 0) return { siteId: "", userId: key };
  return { siteId: key.slice(0, at), userId: key.slice(at + 2) };
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** {site: {user: entry}} as stored, to the page's map keyed by user key. */
export function flattenUserSettings(nested: unknown): UserSettingsMap {
  const map: UserSettingsMap = {};
  if (!isObject(nested)) return map;
  for (const [siteId, users] of Object.entries(nested)) {
    if (!isObject(users)) continue;
    for (const [userId, entry] of Object.entries(users)) {
      if (isObject(entry)) map[makeUserKey(siteId, userId)] = entry as UserEntry;
    }
  }
  return map;
}

export function nestUserSettings(map: UserSettingsMap): Record<string, Record<string, UserEntry>> {
  const nested: Record<string, Record<string, UserEntry>> = {};
  for (const [key, entry] of Object.entries(map)) {
    const { siteId, userId } = splitUserKey(key);
    (nested[siteId] ??= {})[userId] = entry;
  }
  return nested;
}

/** A copy of the map with one user's entry changed, created first when missing. */
export function withUserEntry(map: UserSettingsMap, key: string, patch: Partial<UserEntry>): UserSettingsMap {
  const base: UserEntry = map[key] ?? { nickname: "", is_plx_ng: false };
  return { ...map, [key]: { ...base, ...patch } };
}
