// The numbers behind the session detail: histogram bucket width, the chart's
// bars and the comment pager.
import { formatCount } from "../format";
import type { HistogramBucket } from "../types";

const BUCKET_STEP_MS = 10000;
const TARGET_BARS = 120;

/** About 120 buckets over the session, a whole multiple of 10 s, at least 10 s. */
export function bucketWidthFor(durationMs: number): number {
  const raw = Math.max(BUCKET_STEP_MS, durationMs / TARGET_BARS);
  return Math.ceil(raw / BUCKET_STEP_MS) * BUCKET_STEP_MS;
}

export const CHART_HEIGHT = 48;
export const BAR_PITCH = 4;
const BAR_MAX_HEIGHT = 44;
const BAR_MIN_HEIGHT = 2;

export interface ChartBar {
  index: number;
  startMs: number;
  count: number;
  /** Drawn height in chart units; 0 for an empty bar. */
  height: number;
}

/** One bar per bucket width over the duration; buckets beyond the last bar are left out. */
export function chartBars(buckets: readonly HistogramBucket[], widthMs: number, durationMs: number): ChartBar[] {
  const n = Math.max(1, Math.ceil(Math.max(durationMs, widthMs) / widthMs));
  const counts = new Array<number>(n).fill(0);
  for (const b of buckets) {
    const i = Math.floor(b.start_ms / widthMs);
    if (i >= 0 && i < n) counts[i] = b.count;
  }
  const max = Math.max(1, ...counts);
  return counts.map((count, index) => ({
    index,
    startMs: index * widthMs,
    count,
    height: count === 0 ? 0 : Math.max(BAR_MIN_HEIGHT, (count / max) * BAR_MAX_HEIGHT),
  }));
}

export const PAGE_SIZE = 100;

export function lastPageIndex(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE)) - 1;
}

/** "from–to / totalコメ" for a page. */
export function pagerText(pageIndex: number, total: number): string {
  const from = pageIndex * PAGE_SIZE + 1;
  const to = Math.min((pageIndex + 1) * PAGE_SIZE, total);
  return `${formatCount(from)}–${formatCount(to)} / ${formatCount(total)}コメ`;
}
