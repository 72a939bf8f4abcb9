import { describe, expect, it } from "vitest";
import { bucketWidthFor, chartBars, lastPageIndex, pagerText } from "./geometry";

const HOUR = 3_600_000;

describe("bucketWidthFor", () => {
  it.each([
    [0, 10_000],
    [60_000, 10_000],
    [1_200_000, 10_000],
    [1_200_001, 20_000],
    [HOUR, 30_000],
    [2 * HOUR, 60_000],
    [2 * HOUR + 1, 70_000],
  ])("a session of %i ms counts per %i ms", (duration, width) => {
    expect(bucketWidthFor(duration)).toBe(width);
  });
});

describe("chartBars", () => {
  it("covers the duration with bars and drops buckets beyond the last one", () => {
    const bars = chartBars(
      [
        { start_ms: 0, count: 3 },
        { start_ms: 20_000, count: 6 },
        { start_ms: 90_000, count: 9 },
      ],
      10_000,
      25_000,
    );
    expect(bars.map((b) => [b.startMs, b.count])).toEqual([
      [0, 3],
      [10_000, 0],
      [20_000, 6],
    ]);
    expect(bars.map((b) => b.height)).toEqual([22, 0, 44]);
  });

  it("keeps a lone comment visible next to a busy bar", () => {
    const bars = chartBars(
      [
        { start_ms: 0, count: 1000 },
        { start_ms: 10_000, count: 1 },
      ],
      10_000,
      20_000,
    );
    expect(bars.map((b) => b.height)).toEqual([44, 2]);
  });

  it("draws one empty bar for a session shorter than a bucket", () => {
    expect(chartBars([], 10_000, 0)).toEqual([{ index: 0, startMs: 0, count: 0, height: 0 }]);
  });
});

describe("pager", () => {
  it.each([
    [0, 101, "1–100 / 101コメ"],
    [1, 101, "101–101 / 101コメ"],
    [12, 12_345, "1,201–1,300 / 12,345コメ"],
  ])("page %i of %i reads %s", (page, total, text) => {
    expect(pagerText(page, total)).toBe(text);
  });

  it.each([
    [0, 0],
    [100, 0],
    [101, 1],
    [12_345, 123],
  ])("%i comments end at page index %i", (total, last) => {
    expect(lastPageIndex(total)).toBe(last);
  });
});
