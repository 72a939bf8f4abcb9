import { describe, expect, it } from "vitest";
import { layoutKey, moveColumn } from "./columns";
import { HEIGHT_CAP_PX } from "./constants";
import { GridModel } from "./gridModel";
import { HeightCache, nextBatchSize, reestimate } from "./measuring";
import { RowHeightIndex } from "./RowHeightIndex";
import { cappedHeight, domToVirtual, isMapping, scrollTopToReveal, virtualToDom, wheelPixels } from "./scrollMapping";
import { ScrollIntent } from "./scrollIntent";

describe("RowHeightIndex", () => {
  it("answers 0 for every question on an empty index", () => {
    const idx = new RowHeightIndex();
    expect([idx.indexAt(0), idx.indexAt(500), idx.total(), idx.offset(3)]).toEqual([0, 0, 0, 0]);
  });

  it("finds rows by offset over variable heights", () => {
    const idx = new RowHeightIndex();
    idx.rebuild([10, 20, 30, 40]);
    expect([0, 1, 2, 3, 4].map((i) => idx.offset(i))).toEqual([0, 10, 30, 60, 100]);
    expect([-5, 0, 9.9, 10, 29, 30, 99, 1000].map((y) => idx.indexAt(y))).toEqual([0, 0, 0, 1, 1, 2, 3, 3]);
    expect(idx.update(2, 5)).toBe(true);
    expect(idx.update(2, 5)).toBe(false);
    expect([idx.offset(3), idx.total(), idx.indexAt(35)]).toEqual([35, 75, 3]);
  });

  it("holds two million rows and finds the last one", () => {
    const idx = new RowHeightIndex();
    for (let i = 0; i < 2_000_000; i++) idx.append(41);
    expect(idx.capacity).toBe(2 ** 21);
    expect(idx.total()).toBe(82_000_000);
    expect(idx.offset(1_999_999)).toBe(81_999_959);
    expect(idx.indexAt(81_999_959)).toBe(1_999_999);
    expect(idx.indexAt(81_999_958)).toBe(1_999_998);
    expect(idx.indexAt(1e12)).toBe(1_999_999);
  });

  it("reads back fractional heights as set, to 1/1024 px, through growth and updates", () => {
    const idx = new RowHeightIndex();
    const heights = Array.from({ length: 3000 }, (_, i) => 20 + (i % 13) / 7);
    idx.rebuild(heights.slice(0, 1000), 1024);
    for (const h of heights.slice(1000)) idx.append(h);
    const q = (h: number) => Math.round(h * 1024) / 1024;
    expect([0, 999, 1000, 1024, 2047, 2048, 2999].map((i) => idx.heightAt(i))).toEqual([0, 999, 1000, 1024, 2047, 2048, 2999].map((i) => q(heights[i])));
    expect(idx.update(1500, heights[1500])).toBe(false);
    expect(idx.update(1500, 41 / 3)).toBe(true);
    expect(idx.heightAt(1500)).toBe(q(41 / 3));
    expect(idx.total()).toBe(heights.reduce((sum, h, i) => sum + (i === 1500 ? q(41 / 3) : q(h)), 0));
  });

  it("keeps every height when it grows by doubling", () => {
    const idx = new RowHeightIndex();
    idx.rebuild(Array.from({ length: 1000 }, (_, i) => i % 7), 1024);
    for (let i = 0; i < 10_000; i++) idx.append(3);
    expect(idx.capacity).toBe(16_384);
    expect(idx.count).toBe(11_000);
    expect(idx.heightAt(999)).toBe(999 % 7);
    const first = Array.from({ length: 1000 }, (_, i) => i % 7).reduce((a, b) => a + b, 0);
    expect(idx.offset(1000)).toBe(first);
    expect(idx.total()).toBe(first + 30_000);
  });
});

describe("GridModel", () => {
  const rows = (n: number, tag = "r") => Array.from({ length: n }, (_, i) => ({ id: `${tag}${i}` }));
  const L = "text:400:1";

  it("appends new rows of an extended list and keeps the measured ones", () => {
    const m = new GridModel<{ id: string }>(41);
    const old = rows(1000);
    m.sync(old, L, 41);
    m.record(5, 90);
    const longer = old.concat(rows(10_000, "n"));
    m.sync(longer, L, 41);
    expect(m.index.count).toBe(11_000);
    expect(m.index.heightAt(5)).toBe(90);
    expect(m.index.heightAt(10_999)).toBe(41);
  });

  it("counts a replaced middle row as an extension and keeps the old height until it is measured", () => {
    const m = new GridModel<{ id: string }>(41);
    const old = rows(3);
    m.sync(old, L, 41);
    m.record(1, 120);
    const replaced = [old[0], { id: "new" }, old[2]];
    m.sync(replaced, L, 41);
    expect(m.index.heightAt(1)).toBe(120);
    m.record(1, 60);
    expect(m.index.total()).toBe(41 + 60 + 41);
  });

  it("rebuilds from cached heights when a row is removed", () => {
    const m = new GridModel<{ id: string }>(41);
    const old = rows(3);
    m.sync(old, L, 41);
    m.record(2, 77);
    m.sync([old[0], old[2]], L, 41);
    expect([m.index.heightAt(0), m.index.heightAt(1)]).toEqual([41, 77]);
  });

  it("treats rows measured under another layout as unmeasured but uses their heights", () => {
    const m = new GridModel<{ id: string }>(41);
    const old = rows(60);
    m.sync(old, L, 41);
    m.recordBatch([0, 1], [100, 100], 10, 0);
    m.sync(old, "text:200:1", 41);
    expect(m.index.heightAt(0)).toBe(100);
    expect(m.collectBatch().slice(0, 2)).toEqual([0, 1]);
  });

  it("measures in batches from its cursor and re-estimates unmeasured rows", () => {
    const m = new GridModel<{ id: string }>(41);
    m.sync(rows(400), L, 41);
    const batch = m.collectBatch();
    expect(batch).toHaveLength(50);
    m.recordBatch(batch, batch.map(() => 82), 5, 10_000);
    expect(m.batchSize).toBe(100);
    const next = m.collectBatch();
    expect(next[0]).toBe(50);
    m.recordBatch(next, next.map(() => 82), 5, 20_000);
    expect(m.estimate).toBe(82);
    expect(m.index.heightAt(399)).toBe(82);
  });
});

describe.each([
  { store: "items held weakly", item: (): object => ({}) },
  { store: "items that hold their height", item: (): object => ({ gridHeight: 0 }) },
])("HeightCache of $store", ({ item }) => {
  it.each([0.5, 24, 41.25, 123_456])("keeps a height of %s px under its own layout only", (height) => {
    const cache = new HeightCache();
    const it = item();
    cache.set(item(), "other", 7);
    cache.set(it, "a", height);
    expect([cache.measured(it, "a"), cache.measured(it, "other"), cache.any(it)]).toEqual([height, undefined, height]);
    cache.set(it, "other", 9);
    expect([cache.measured(it, "a"), cache.measured(it, "other"), cache.measured(it, "new")]).toEqual([undefined, 9, undefined]);
  });

  it("gives every row its last height and counts only those measured under the layout", () => {
    const cache = new HeightCache();
    const items = [item(), item(), item(), item()];
    cache.set(items[0], "a", 30);
    cache.set(items[1], "b", 50);
    cache.set(items[3], "a", 70);
    const { heights, stats } = cache.heightsOf(items, "a", 41);
    expect([...heights]).toEqual([30, 50, 41, 70]);
    expect(stats).toEqual({ count: 2, sum: 100 });
    expect(cache.heightsOf(items, "new", 41).stats).toEqual({ count: 0, sum: 0 });
  });
});

describe("HeightCache of items that hold their height", () => {
  it("writes the height into the item and keeps it under the same layout for every grid", () => {
    const item = { gridHeight: 0 };
    new HeightCache().set(item, "shared-layout", 30);
    expect(item.gridHeight).not.toBe(0);
    expect([new HeightCache().measured(item, "shared-layout"), new HeightCache().measured(item, "other")]).toEqual([30, undefined]);
  });

  it("keeps the height of an item without a number in its slot apart", () => {
    const cache = new HeightCache();
    const odd = { gridHeight: "7" };
    cache.set(odd, "a", 12);
    expect([cache.any(odd), odd.gridHeight]).toEqual([12, "7"]);
  });
});

describe("measuring pace", () => {
  it.each([
    { size: 50, ms: 40, want: 25 },
    { size: 30, ms: 100, want: 20 },
    { size: 50, ms: 10, want: 100 },
    { size: 200, ms: 1, want: 300 },
    { size: 50, ms: 24, want: 50 },
  ])("a batch of $size rows in $ms ms makes the next $want", ({ size, ms, want }) => {
    expect(nextBatchSize(size, ms)).toBe(want);
  });

  it.each([
    { name: "too few rows", stats: { count: 99, sum: 99 * 80 }, since: 5000, want: null },
    { name: "close to the estimate", stats: { count: 200, sum: 200 * 42 }, since: 5000, want: null },
    { name: "too soon after the last", stats: { count: 200, sum: 200 * 80 }, since: 2000, want: null },
    { name: "far off", stats: { count: 200, sum: 200 * 80 }, since: 2001, want: 80 },
  ])("re-estimates only when far off, with enough rows and time: $name", ({ stats, since, want }) => {
    expect(reestimate(stats, 41, since)).toBe(want);
  });
});

describe("height cap", () => {
  const rowsHeight = 2_000_000 * 41;
  const header = 30;
  const viewport = 600;
  const g = { virtualHeight: header + rowsHeight, scrollHeight: header + cappedHeight(rowsHeight), viewportHeight: viewport };

  it("caps the content and maps positions both ways", () => {
    expect(cappedHeight(rowsHeight)).toBe(HEIGHT_CAP_PX);
    expect(isMapping(g, rowsHeight)).toBe(true);
    expect(isMapping({ ...g, virtualHeight: 1000, scrollHeight: 1000 }, 970)).toBe(false);
    const domEnd = g.scrollHeight - viewport;
    expect(domToVirtual(domEnd, g)).toBeCloseTo(g.virtualHeight - viewport, 3);
    expect(virtualToDom(domToVirtual(12_345, g), g)).toBeCloseTo(12_345, 6);
  });

  it("brings the last of two million rows into view", () => {
    const idx = new RowHeightIndex();
    for (let i = 0; i < 2_000_000; i++) idx.append(41);
    const last = 1_999_999;
    const top = scrollTopToReveal(idx.offset(last), idx.heightAt(last), 0, viewport, header);
    expect(top).toBe(header + rowsHeight - viewport);
    // The box's own position for it is within the capped range, and the row is drawn on screen.
    const p = virtualToDom(top!, g);
    expect(p).toBeLessThanOrEqual(g.scrollHeight - viewport);
    const drawnTop = idx.offset(last) + (p - top!);
    expect(drawnTop - p + header).toBe(viewport - 41);
  });

  it.each([
    { name: "a row above goes under the header", offset: 100, top: 500, want: 100 },
    { name: "a row below goes to the lower edge", offset: 2000, top: 0, want: 2000 + 30 + 41 - 600 },
    { name: "a shown row does not move", offset: 300, top: 100, want: null },
  ])("$name", ({ offset, top, want }) => {
    expect(scrollTopToReveal(offset, 41, top, 600, 30)).toBe(want);
  });

  it.each([
    { mode: 0, delta: 30, want: 30 },
    { mode: 1, delta: 3, want: 48 },
    { mode: 2, delta: -1, want: -600 },
  ])("a wheel delta of $delta in mode $mode moves $want px", ({ mode, delta, want }) => {
    expect(wheelPixels(delta, mode, 600)).toBe(want);
  });
});

describe("ScrollIntent", () => {
  it.each([
    { name: "30 px upward after a wheel turn", steps: [-10, -10, -10], input: true, own: false, at: 100, want: true },
    { name: "20 px upward is not enough", steps: [-10, -10], input: true, own: false, at: 100, want: false },
    { name: "upward scrolling without a user input", steps: [-30], input: false, own: false, at: 100, want: false },
    { name: "after the window closed", steps: [-30], input: true, own: false, at: 1300, want: false },
    { name: "the grid's own scroll", steps: [-30], input: true, own: true, at: 100, want: false },
    { name: "downward scrolling", steps: [40], input: true, own: false, at: 100, want: false },
  ])("$name: detached = $want", ({ steps, input, own, at, want }) => {
    const s = new ScrollIntent();
    if (input) s.userInput(0);
    if (own) s.ownScroll();
    for (const d of steps) s.step(d, 50);
    expect(s.leftBottomByUser(true, at)).toBe(want);
  });

  it("never detaches while auto-follow is off, and reports once", () => {
    const s = new ScrollIntent();
    s.userInput(0);
    s.step(-30, 10);
    expect(s.leftBottomByUser(false, 20)).toBe(false);
    expect(s.leftBottomByUser(true, 20)).toBe(true);
    expect(s.leftBottomByUser(true, 30)).toBe(false);
  });

  it("counts the grid's own scrolling for nothing during two frames", () => {
    const s = new ScrollIntent();
    s.userInput(0);
    s.ownScroll();
    s.frame();
    s.step(-30, 10);
    s.frame();
    s.step(-30, 20);
    expect(s.leftBottomByUser(true, 30)).toBe(true);
  });
});

describe("columns", () => {
  const cols = [
    { key: "a", label: "A", width: 10 },
    { key: "b", label: "B", visible: false },
    { key: "c", label: "C", wrap: true, width: 30 },
  ];

  it("keys a layout by shown columns, widths and wrapping", () => {
    expect(layoutKey(cols.filter((c) => c.visible !== false))).toBe("a:10:0|c:30:1");
  });

  it.each([
    { dragged: "c", target: "a", want: ["c", "a", "b"] },
    { dragged: "a", target: "c", want: ["b", "c", "a"] },
    { dragged: "a", target: "a", want: null },
    { dragged: "a", target: "zz", want: null },
  ])("moving $dragged onto $target", ({ dragged, target, want }) => {
    expect(moveColumn(cols, dragged, target)?.map((c) => c.key) ?? null).toEqual(want);
  });
});
