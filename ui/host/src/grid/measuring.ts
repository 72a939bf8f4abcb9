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
// entry: layouts count from 1.
const LAYOUT_STRIDE = 2 ** 32;
const HEIGHT_STEPS_PER_PX = 1024;
const NO_ENTRY = 0;
const FIRST_KEYED_CAPACITY = 1024;

/**
 * An item that carries the key of its measured height: a whole number that
 * no other item of the grid has, never given again to other content. An
 * owner that numbers its items in sequence keeps the keys close together.
 */
export interface KeyedItem {
  readonly heightKey: number;
}

function keyOf(item: object): number {
  const key = (item as Partial<KeyedItem>).heightKey;
  return typeof key === "number" && Number.isSafeInteger(key) && key >= 0 ? key : -1;
}

/**
 * Heights per item. Items with a height key keep theirs in a typed array at
 * their key, which the collector never walks (a WeakMap of a million entries
 * costs every collection a walk over it); the array spans the keys from the
 * smallest that the last full rebuild saw to the largest. Other items keep
 * theirs in a WeakMap, so a dropped item frees its entry.
 */
export class HeightCache {
  private weak = new WeakMap<object, number>();
  private keyed = new Float64Array(0);
  /** The key of `keyed[0]`. */
  private base = 0;
  private layouts = new Map<string, number>();

  set(item: object, layout: string, height: number): void {
    let n = this.layouts.get(layout);
    if (n === undefined) this.layouts.set(layout, (n = this.layouts.size + 1));
    const steps = Math.min(LAYOUT_STRIDE - 1, Math.max(0, Math.round(height * HEIGHT_STEPS_PER_PX)));
    const entry = n * LAYOUT_STRIDE + steps;
    const key = keyOf(item);
    if (key < 0) {
      this.weak.set(item, entry);
      return;
    }
    this.reach(key);
    this.keyed[key - this.base] = entry;
  }

  /** The height measured under `layout`, if any. */
  measured(item: object, layout: string): number | undefined {
    const e = this.entry(item);
    return e !== NO_ENTRY && layoutOf(e) === this.layouts.get(layout) ? heightOf(e) : undefined;
  }

  /**
   * Each item's last height (`fallback` for one never measured), and the
   * count and sum of those measured under `layout`. The items are all the
   * grid holds: keyed entries below the smallest key among them are let go.
   */
  heightsOf(items: readonly object[], layout: string, fallback: number): { heights: Float64Array; stats: MeasureStats } {
    const heights = new Float64Array(items.length);
    const stats = { count: 0, sum: 0 };
    const n = this.layouts.get(layout);
    let smallestKey = Infinity;
    for (let i = 0; i < items.length; i++) {
      const key = keyOf(items[i]);
      if (key >= 0 && key < smallestKey) smallestKey = key;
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
    this.trimBelow(smallestKey);
    return { heights, stats };
  }

  /** The last height measured under any layout, if any. */
  any(item: object): number | undefined {
    const e = this.entry(item);
    return e === NO_ENTRY ? undefined : heightOf(e);
  }

  private entry(item: object): number {
    const key = keyOf(item);
    if (key < 0) return this.weak.get(item) ?? NO_ENTRY;
    const i = key - this.base;
    return i >= 0 && i < this.keyed.length ? this.keyed[i] : NO_ENTRY;
  }

  /** Grows the keyed array (by doubling) until it holds `key`. */
  private reach(key: number): void {
    const length = this.keyed.length;
    if (length === 0) {
      this.base = key;
      this.keyed = new Float64Array(FIRST_KEYED_CAPACITY);
      return;
    }
    if (key >= this.base && key < this.base + length) return;
    const low = Math.min(this.base, key);
    const span = Math.max(this.base + length, key + 1) - low;
    let capacity = length;
    while (capacity < span) capacity *= 2;
    const grown = new Float64Array(capacity);
    grown.set(this.keyed, this.base - low);
    this.keyed = grown;
    this.base = low;
  }

  /** Lets go of the keyed entries below `key` once they are half the array or more. */
  private trimBelow(key: number): void {
    if (key === Infinity) {
      this.keyed = new Float64Array(0);
      return;
    }
    const drop = key - this.base;
    if (drop <= 0 || drop < this.keyed.length / 2) return;
    const kept = this.keyed.subarray(Math.min(drop, this.keyed.length));
    let capacity = FIRST_KEYED_CAPACITY;
    while (capacity < kept.length) capacity *= 2;
    const trimmed = new Float64Array(capacity);
    trimmed.set(kept);
    this.keyed = trimmed;
    this.base = key;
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
