// The measured heights of rows (per item object, under one column layout) and
// the rules that pace measuring off screen.
import {
  BATCH_BUDGET_MS,
  LARGEST_BATCH_ROWS,
  REESTIMATE_INTERVAL_MS,
  REESTIMATE_THRESHOLD,
  ROWS_BEFORE_REESTIMATE,
  SMALLEST_BATCH_ROWS,
} from "./constants";

interface Measured {
  layout: string;
  height: number;
}

/** Heights keyed by the item itself, held weakly: a dropped item frees its entry. */
export class HeightCache {
  private entries = new WeakMap<object, Measured>();

  set(item: object, layout: string, height: number): void {
    this.entries.set(item, { layout, height });
  }

  /** The height measured under `layout`, if any. */
  measured(item: object, layout: string): number | undefined {
    const e = this.entries.get(item);
    return e && e.layout === layout ? e.height : undefined;
  }

  /** The last height measured and its layout, if any. */
  get(item: object): Readonly<Measured> | undefined {
    return this.entries.get(item);
  }

  /** The last height measured under any layout, if any. */
  any(item: object): number | undefined {
    return this.entries.get(item)?.height;
  }
}

/** The next batch size after a batch that took `elapsedMs`. */
export function nextBatchSize(current: number, elapsedMs: number): number {
  if (elapsedMs > BATCH_BUDGET_MS * 1.5) return Math.max(SMALLEST_BATCH_ROWS, Math.floor(current / 2));
  if (elapsedMs < BATCH_BUDGET_MS * 0.75) return Math.min(LARGEST_BATCH_ROWS, current * 2);
  return current;
}

export interface MeasureStats {
  count: number;
  sum: number;
}

/** The new estimate when enough rows are measured and their average is far off, else null. */
export function reestimate(stats: MeasureStats, estimate: number, sinceLastMs: number): number | null {
  if (stats.count < ROWS_BEFORE_REESTIMATE || sinceLastMs <= REESTIMATE_INTERVAL_MS) return null;
  const average = stats.sum / stats.count;
  return Math.abs(average - estimate) > estimate * REESTIMATE_THRESHOLD ? average : null;
}
