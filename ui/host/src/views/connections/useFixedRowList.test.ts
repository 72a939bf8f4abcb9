import { describe, expect, it } from "vitest";
import { MAX_LIST_PX, listGeometry, toListOffset, toPageOffset, visibleRange, wheelDelta } from "./useFixedRowList";

describe("fixed-row list geometry", () => {
  it("an ordinary list maps offsets one to one and draws 300 px beyond each edge", () => {
    const g = listGeometry(1000, 50, { clientHeight: 500, scrollHeight: 50_000 });
    expect(g.compressed).toBe(false);
    expect(toListOffset(g, 1234)).toBe(1234);
    expect(visibleRange(g, 1000, 50, 1000)).toEqual({ start: 14, end: 36 });
    expect(visibleRange(g, 1000, 50, 49_500)).toEqual({ start: 984, end: 1000 });
  });

  it("a list taller than the limit is compressed and still reaches its last row", () => {
    const rows = 1_000_000;
    const g = listGeometry(rows, 56, { clientHeight: 560, scrollHeight: MAX_LIST_PX });
    expect(g.compressed).toBe(true);
    expect(toListOffset(g, g.maxPageOffset)).toBe(rows * 56 - 560);
    expect(visibleRange(g, rows, 56, g.maxPageOffset).end).toBe(rows);
    expect(visibleRange(g, rows, 56, 0).start).toBe(0);
    expect(toPageOffset(g, toListOffset(g, 12_345))).toBeCloseTo(12_345, 6);
  });

  it("without a container the page can scroll the capped height", () => {
    const g = listGeometry(10, 56, null);
    expect(g).toMatchObject({ viewport: 0, maxPageOffset: 560, maxListOffset: 560, compressed: false });
  });

  it.each([
    { name: "pixels", deltaMode: 0, want: 3 },
    { name: "lines", deltaMode: 1, want: 48 },
    { name: "pages", deltaMode: 2, want: 1500 },
  ])("a wheel step in $name", ({ deltaMode, want }) => {
    expect(wheelDelta({ deltaY: 3, deltaMode }, 500)).toBe(want);
  });
});
