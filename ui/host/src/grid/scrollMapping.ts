// Lists taller than the web view can lay out get a capped content height; a
// position in the box then stands for a proportional position in the list.
import { HEIGHT_CAP_PX } from "./constants";

export interface ScrollGeometry {
  /** Header height plus the true total height of the rows. */
  virtualHeight: number;
  /** The box's own scroll height (content capped). */
  scrollHeight: number;
  viewportHeight: number;
}

export const cappedHeight = (total: number): number => Math.min(total, HEIGHT_CAP_PX);

export function isMapping(g: ScrollGeometry, total: number): boolean {
  return total > HEIGHT_CAP_PX && g.scrollHeight > g.viewportHeight;
}

export const virtualRange = (g: ScrollGeometry): number => Math.max(0, g.virtualHeight - g.viewportHeight);
const domRange = (g: ScrollGeometry): number => Math.max(0, g.scrollHeight - g.viewportHeight);

export function domToVirtual(p: number, g: ScrollGeometry): number {
  const dom = domRange(g);
  return dom > 0 ? (p * virtualRange(g)) / dom : 0;
}

export function virtualToDom(v: number, g: ScrollGeometry): number {
  const range = virtualRange(g);
  return range > 0 ? (v * domRange(g)) / range : 0;
}

/** Where the box shows a virtual scroll top: the top clamped to the list, and the box's own position for it. */
export function scrollPosition(target: number, g: ScrollGeometry, total: number): { virtual: number; dom: number } {
  const mapping = isMapping(g, total);
  const v = Math.min(Math.max(target, 0), Math.max(0, mapping ? virtualRange(g) : g.scrollHeight - g.viewportHeight));
  return { virtual: v, dom: mapping ? virtualToDom(v, g) : v };
}

/** Pixels of one wheel event by its delta mode (pixels, lines, pages). */
export function wheelPixels(deltaY: number, deltaMode: number, viewportHeight: number): number {
  if (deltaMode === 1) return deltaY * 16;
  if (deltaMode === 2) return deltaY * viewportHeight;
  return deltaY;
}

/**
 * The virtual scroll top that shows a row of the given offset and height
 * wholly between the sticky header and the lower edge of the viewport (which
 * leaves out a horizontal scrollbar), moving as little as possible; null when
 * it is already shown.
 */
export function scrollTopToReveal(
  rowOffset: number,
  rowHeight: number,
  virtualTop: number,
  viewportHeight: number,
  headerHeight: number,
): number | null {
  const rowTop = headerHeight + rowOffset;
  const rowBottom = rowTop + rowHeight;
  const visibleTop = virtualTop + headerHeight;
  const visibleBottom = virtualTop + viewportHeight;
  if (rowTop < visibleTop) return rowTop - headerHeight;
  if (rowBottom > visibleBottom) return rowBottom - viewportHeight;
  return null;
}
