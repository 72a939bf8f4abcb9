// A virtualised list of rows of one height. Past what a browser lets a box be
// tall (30,000,000 px here) the list is compressed: the page's scroll offset
// stands for a proportionally larger offset in the list, and the drawn rows are
// shifted so that they sit where the user expects them.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";

export const MAX_LIST_PX = 30_000_000;
const OVERSCAN_PX = 300;
const INITIAL_ROW_HEIGHT = 56;

export interface ListGeometry {
  /** Visible height of the container. */
  viewport: number;
  /** Whole list height. */
  listHeight: number;
  /** Largest scroll offset of the page. */
  maxPageOffset: number;
  /** Largest scroll offset of the list. */
  maxListOffset: number;
  compressed: boolean;
}

export function listGeometry(
  rowCount: number,
  rowHeight: number,
  container: { clientHeight: number; scrollHeight: number } | null,
): ListGeometry {
  const viewport = container ? container.clientHeight : 0;
  const listHeight = rowCount * rowHeight;
  const maxPageOffset = container
    ? Math.max(0, container.scrollHeight - viewport)
    : Math.max(0, Math.min(listHeight, MAX_LIST_PX) - viewport);
  const maxListOffset = Math.max(0, listHeight - viewport);
  return { viewport, listHeight, maxPageOffset, maxListOffset, compressed: listHeight > MAX_LIST_PX && maxPageOffset > 0 };
}

export function toListOffset(g: ListGeometry, pageOffset: number): number {
  return g.compressed ? (pageOffset * g.maxListOffset) / g.maxPageOffset : pageOffset;
}

export function toPageOffset(g: ListGeometry, listOffset: number): number {
  return g.compressed && g.maxListOffset > 0 ? (listOffset * g.maxPageOffset) / g.maxListOffset : listOffset;
}

export interface RowRange {
  start: number;
  end: number;
}

export function visibleRange(g: ListGeometry, rowCount: number, rowHeight: number, pageOffset: number): RowRange {
  const v = toListOffset(g, pageOffset);
  return {
    start: Math.max(0, Math.floor((v - OVERSCAN_PX) / rowHeight)),
    end: Math.min(rowCount, Math.ceil((v + g.viewport + OVERSCAN_PX) / rowHeight)),
  };
}

/** Pixels a wheel event moves the list by. */
export function wheelDelta(e: { deltaY: number; deltaMode: number }, viewport: number): number {
  if (e.deltaMode === 1) return e.deltaY * 16;
  if (e.deltaMode === 2) return e.deltaY * viewport;
  return e.deltaY;
}

export function useFixedRowList(rowCount: number, containerRef: RefObject<HTMLElement | null>) {
  const [rowHeight, setRowHeight] = useState(INITIAL_ROW_HEIGHT);
  const [range, setRange] = useState<RowRange>({ start: 0, end: 0 });
  const [keptOffset, setKeptOffset] = useState(0);
  const probeRef = useRef<HTMLElement | null>(null);

  const update = useCallback(() => {
    const container = containerRef.current;
    const g = listGeometry(rowCount, rowHeight, container);
    const offset = container?.scrollTop ?? 0;
    const next = visibleRange(g, rowCount, rowHeight, offset);
    setRange((r) => (r.start === next.start && r.end === next.end ? r : next));
    setKeptOffset(g.compressed ? offset : 0);
  }, [rowCount, rowHeight, containerRef]);

  // The first drawn row tells the real row height.
  useLayoutEffect(() => {
    const h = probeRef.current?.getBoundingClientRect().height ?? 0;
    if (h > 0 && h !== rowHeight) setRowHeight(h);
  });

  useLayoutEffect(() => {
    update();
    const container = containerRef.current;
    if (!container) return;
    container.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(update) : null;
    observer?.observe(container);
    const onWheel = (e: WheelEvent) => {
      const g = listGeometry(rowCount, rowHeight, container);
      if (!g.compressed) return;
      e.preventDefault();
      const v = toListOffset(g, container.scrollTop) + wheelDelta(e, g.viewport);
      container.scrollTop = toPageOffset(g, Math.min(g.maxListOffset, Math.max(0, v)));
    };
    container.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      container.removeEventListener("scroll", update);
      container.removeEventListener("wheel", onWheel);
      observer?.disconnect();
    };
  }, [update, rowCount, rowHeight, containerRef]);

  const g = listGeometry(rowCount, rowHeight, containerRef.current);
  const shift = g.compressed ? keptOffset - toListOffset(g, keptOffset) : 0;
  return { range, rowHeight, totalHeight: Math.min(rowCount * rowHeight, MAX_LIST_PX), shift, probeRef };
}
