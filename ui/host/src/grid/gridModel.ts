// The grid's knowledge of row heights: the index kept in step with the data,
// the per-item height cache, the estimate for unmeasured rows and the
// off-screen measuring cursor. No DOM here; the component feeds it heights.
import { FIRST_BATCH_ROWS } from "./constants";
import { HeightCache, nextBatchSize, reestimate, type MeasureStats } from "./measuring";
import { RowHeightIndex } from "./RowHeightIndex";

export class GridModel<T extends object> {
  readonly index = new RowHeightIndex();
  readonly cache = new HeightCache();
  estimate: number;
  batchSize = FIRST_BATCH_ROWS;
  /** Where the search for unmeasured rows goes on. */
  cursor = 0;
  private stats: MeasureStats = { count: 0, sum: 0 };
  private data: readonly T[] = [];
  private version = 0;
  /** The data as the index last saw it: its length and the items at both ends. */
  private seen: { length: number; first: T | undefined; last: T | undefined } = {
    length: 0,
    first: undefined,
    last: undefined,
  };
  private layout = "";
  private defaultHeight: number;
  private lastReestimate = -Infinity;

  constructor(defaultHeight: number) {
    this.defaultHeight = defaultHeight;
    this.estimate = defaultHeight;
  }

  get rows(): readonly T[] {
    return this.data;
  }

  get layoutKey(): string {
    return this.layout;
  }

  /**
   * Brings the index in step with the data; answers whether anything changed.
   * The owner may change `data` in place and count each change in `version`.
   */
  sync(data: readonly T[], layout: string, defaultHeight: number, version = 0): boolean {
    if (
      data === this.data &&
      version === this.version &&
      data.length === this.seen.length &&
      layout === this.layout &&
      defaultHeight === this.defaultHeight
    )
      return false;
    const old = this.seen;
    const extends_ =
      layout === this.layout &&
      defaultHeight === this.defaultHeight &&
      old.length > 0 &&
      data.length >= old.length &&
      data[0] === old.first &&
      data[old.length - 1] === old.last;
    if (extends_) {
      for (let i = old.length; i < data.length; i++) {
        const h = this.cache.measured(data[i], layout);
        if (h !== undefined) this.count(h);
        this.index.append(h ?? this.cache.any(data[i]) ?? this.estimate);
      }
    } else {
      if (layout !== this.layout || defaultHeight !== this.defaultHeight) this.estimate = defaultHeight;
      const { heights, stats } = this.cache.heightsOf(data, layout, this.estimate);
      this.stats = stats;
      this.index.rebuild(heights);
      this.cursor = 0;
    }
    this.data = data;
    this.version = version;
    this.seen = { length: data.length, first: data[0], last: data[data.length - 1] };
    this.layout = layout;
    this.defaultHeight = defaultHeight;
    return true;
  }

  /** Up to one batch of rows not measured under the current layout, from the cursor on. */
  collectBatch(): number[] {
    const batch: number[] = [];
    for (let i = this.cursor; i < this.data.length && batch.length < this.batchSize; i++) {
      if (this.cache.measured(this.data[i], this.layout) === undefined) batch.push(i);
    }
    this.cursor = batch.length > 0 ? batch[0] : this.data.length;
    return batch;
  }

  /** Heights of a measured batch (null: the row was not laid out); paces the next batch. */
  recordBatch(batch: readonly number[], heights: readonly (number | null)[], elapsedMs: number, now: number): void {
    batch.forEach((i, k) => {
      const h = heights[k];
      if (h !== null) this.record(i, h);
    });
    this.batchSize = nextBatchSize(this.batchSize, elapsedMs);
    if (batch.length > 0) this.cursor = batch[batch.length - 1] + 1;
    this.maybeReestimate(now);
  }

  /** A drawn row's height; answers whether the index changed. */
  record(i: number, height: number): boolean {
    const item = this.data[i];
    if (item === undefined) return false;
    const before = this.cache.measured(item, this.layout);
    if (before === undefined) this.count(height);
    else this.stats.sum += height - before;
    this.cache.set(item, this.layout, height);
    return this.index.count === this.data.length && this.index.update(i, height);
  }

  /** Whether every row is measured from the cursor on. */
  get measuringDone(): boolean {
    return this.cursor >= this.data.length;
  }

  private count(h: number): void {
    this.stats.count++;
    this.stats.sum += h;
  }

  private maybeReestimate(now: number): void {
    if (this.index.count !== this.data.length) return;
    const next = reestimate(this.stats, this.estimate, now - this.lastReestimate);
    if (next === null) return;
    this.estimate = next;
    this.lastReestimate = now;
    for (let i = 0; i < this.data.length; i++) {
      if (this.cache.any(this.data[i]) === undefined) this.index.update(i, next);
    }
  }
}
