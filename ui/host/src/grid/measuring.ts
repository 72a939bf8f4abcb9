// The measured heights of rows (per item, under one column layout) and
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
// otherwise be a million more objects for the collector to trace. 0 is no
// entry: layouts count from 1, and every grid numbers them alike, so an
// entry means the same to each.
const LAYOUT_STRIDE = 2 ** 32;
const HEIGHT_STEPS_PER_PX = 1024;
const NO_ENTRY = 0;
const layouts = new Map<string, number>();

/**
 * An item that keeps its own measured height: `gridHeight` starts at 0 and
 * is the grid's to write. An item shown by several grids keeps the entry of
 * the last one that measured it.
 */
export interface HeightHolder {
  gridHeight: number;
}

function holds(item: object): item is HeightHolder {
  return typeof (item as Partial<HeightHolder>).gridHeight === "number";
}

/**
 * Heights per item. Items that hold their height keep it (no table to grow,
 * and a dropped item takes its entry along); other items keep theirs in a
 * WeakMap. The system web view's collector walks every WeakMap entry at every
 * collection, so the long lists hold their heights.
 */
export class HeightCache {
  private weak = new WeakMap<object, number>();

  set(item: object, layout: string, height: number): void {
    let n = layouts.get(layout);
    if (n === undefined) layouts.set(layout, (n = layouts.size + 1));
    const steps = Math.min(LAYOUT_STRIDE - 1, Math.max(0, Math.round(height * HEIGHT_STEPS_PER_PX)));
    const entry = n * LAYOUT_STRIDE + steps;
    if (holds(item)) item.gridHeight = entry;
    else this.weak.set(item, entry);
  }

  /** The height measured under `layout`, if any. */
  measured(item: object, layout: string): number | undefined {
    const e = this.entry(item);
    return e !== NO_ENTRY && layoutOf(e) === layouts.get(layout) ? heightOf(e) : undefined;
  }

  /** Each item's last height (`fallback` for one never measured), and the count and sum of those measured under `layout`. */
  heightsOf(items: readonly object[], layout: string, fallback: number): { heights: Float64Array; stats: MeasureStats } {
    const heights = new Float64Array(items.length);
    const stats = { count: 0, sum: 0 };
    const n = layouts.get(layout);
    for (let i = 0; i < items.length; i++) {
      const e = this.entry(items[i]);
      if (e === NO_ENTRY) {
        heights[i] = fallback;
        continue;
      }
      const h = heightOf(e);
      heights[i] = h;
      if (layoutOf(e) === n) {
        stats.count++;
        stats.sum += h;
      }
    }
    return { heights, stats };
  }

  /** The last height measured under any layout, if any. */
  any(item: object): number | undefined {
    const e = this.entry(item);
    return e === NO_ENTRY ? undefined : heightOf(e);
  }

  private entry(item: object): number {
    if (holds(item)) return item.gridHeight;
    return this.weak.get(item) ?? NO_ENTRY;
  }
}

function layoutOf(entry: number): number {
  return Math.floor(entry / LAYOUT_STRIDE);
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
