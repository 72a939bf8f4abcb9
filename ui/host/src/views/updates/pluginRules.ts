// What the plugins tab reads off a row of the managed list.
import type { ManagedPlugin, UpdateTarget } from "../../types";

const CHANNEL_ORDER = ["stable", "beta", "alpha"] as const;

/**
 * The version offered for installing and shown as the target version: the
 * first registry channel with a version, stable before beta before alpha.
 * The installed channel and the row's update target play no part.
 */
export function updateTargetOf(row: ManagedPlugin): UpdateTarget | null {
  for (const channel of CHANNEL_ORDER) {
    const version = row.channels?.[channel];
    if (version) return { channel, version };
  }
  return null;
}

export function hasUpdate(row: ManagedPlugin): boolean {
  return row.update_target !== null && row.update_target !== undefined;
}
