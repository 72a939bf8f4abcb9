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

// A height and the layout it was measured under, packed into one number so
// that an entry holds no object of its own: a million measured rows would
// otherwise be a million more objects for the collector to trace.
const LAYOUT_STRIDE = 2 ** 32;
const HEIGHT_STEPS_PER_PX = 1024;

/** Heights keyed by the item itself, held weakly: a dropped item frees its entry. */
export class HeightCache {
  private entries = new WeakMap<object, number>();
  private layouts = new Map<string, number>();

  set(item: object, layout: string, height: number): void {
    let n = this.layouts.get(layout);
    if (n === undefined) this.layouts.set(layout, (n = this.layouts.size));
    const steps = Math.min(LAYOUT_STRIDE - 1, Math.max(0, Math.round(height * HEIGHT_STEPS_PER_PX)));
    this.entries.set(item, n * LAYOUT_STRIDE + steps);
  }

  /** The height measured under `layout`, if any. */
  measured(item: object, layout: string): number | undefined {
    const e = this.entries.get(item);
    if (e === undefined) return undefined;
    return Math.floor(e / LAYOUT_STRIDE) === this.layouts.get(layout) ? heightOf(e) : undefined;
  }

  /** Each item's last height (`fallback` for one never measured), and the count and sum of those measured under `layout`. */
  heightsOf(items: readonly object[], layout: string, fallback: number): { heights: Float64Array; stats: MeasureStats } {
    const heights = new Float64Array(items.length);
    const stats = { count: 0, sum: 0 };
    const n = this.layouts.get(layout);
    for (let i = 0; i < items.length; i++) {
      const e = this.entries.get(items[i]);
      if (e === undefined) {
        heights[i] = fallback;
        continue;
      }
      const h = heightOf(e);
      heights[i] = h;
      if (Math.floor(e / LAYOUT_STRIDE) === n) {
        stats.count++;
        stats.sum += h;
      }
    }
    return { heights, stats };
  }

  /** The last height measured under any layout, if any. */
  any(item: object): number | undefined {
    const e = this.entries.get(item);
    return e === undefined ? undefined : heightOf(e);
  }
}

function heightOf(entry: number): number {
  return (entry % LAYOUT_STRIDE) / HEIGHT_STEPS_PER_PX;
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
