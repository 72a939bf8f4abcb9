// A table that draws only the rows near the viewport, for lists of any length:
// variable row heights kept in a prefix-sum index, rows measured off screen in
// paced batches, a capped content height with mapped positions beyond it, and
// auto-follow of the bottom until the user scrolls away.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type MouseEvent,
  type Ref,
} from "react";
import { columnWidth, layoutKey, visibleColumns, type GridColumn } from "./columns";
import { BOTTOM_THRESHOLD_PX, MEASURE_WHEN_QUIET_MS, OVERSCAN_PX, ROW_MIN_HEIGHT_PX } from "./constants";
import { GridHeader } from "./GridHeader";
import { GridModel } from "./gridModel";
import { GridRow, type RenderCell } from "./GridRow";
import {
  cappedHeight,
  domToVirtual,
  isMapping,
  scrollPosition,
  scrollTopToReveal,
  wheelPixels,
  type ScrollGeometry,
} from "./scrollMapping";
import { isScrollKey, ScrollIntent } from "./scrollIntent";

export interface ScrollOptions {
  behavior?: "smooth" | "auto" | "instant";
}

export interface VirtualGridHandle {
  scrollToBottom(options?: ScrollOptions): void;
  scrollToIndex(index: number, options?: ScrollOptions): void;
}

export interface VirtualGridProps<T extends object, C extends GridColumn = GridColumn> {
  data: readonly T[];
  /** Counts changes the owner makes to `data` in place (the same array, other rows). */
  dataVersion?: number;
  columns: readonly C[];
  renderCell?: RenderCell<T, C>;
  height?: number | string;
  width?: number | string;
  backgroundColor?: string;
  headerBackgroundColor?: string;
  border?: string;
  textColor?: string;
  rowBorderColor?: string;
  columnBorderColor?: string;
  defaultItemHeight?: number;
  autoScrollEnabled?: boolean;
  onAtBottomChange?: (atBottom: boolean) => void;
  onUserDetachedFromBottom?: () => void;
  onItemSelect?: (index: number, item: T) => void;
  selectedIndex?: number | null;
  onRowContextMenu?: (item: T, event: MouseEvent) => void;
  onColumnResize?: (key: string, width: number) => void;
  onColumnVisibilityChange?: (key: string, visible: boolean) => void;
  onColumnOrderChange?: (columns: C[]) => void;
  alwaysShowScrollbar?: boolean;
  "aria-label"?: string;
  ref?: Ref<VirtualGridHandle>;
}

function fieldText(item: object, column: GridColumn): string {
  const v = (item as Record<string, unknown>)[column.key];
  if (v === null || v === undefined) return "";
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

interface ViewState {
  virtualTop: number;
  domTop: number;
  viewport: number;
  header: number;
  /** The DOM position last set for a virtual position, so mapping back keeps it exact. */
  intended: { dom: number; virtual: number } | null;
  atBottom: boolean;
  draggingScrollbar: boolean;
  /** Header and viewport sizes were read once; observers keep them since. */
  sized: boolean;
  wantBatch: boolean;
  batchFrame: number;
  /** When the grid last scrolled or its data changed; measuring off screen waits for a quiet spell. */
  lastActivity: number;
  quietTimer: ReturnType<typeof setTimeout> | null;
  lastTotal: number;
  anchor: { index: number; offset: number; count: number } | null;
  /** The positions the rows were last drawn for; a scroll event that brings no other needs no drawing. */
  drawnFor: { virtualTop: number; domTop: number; viewport: number; header: number };
}

const followsBottom = (view: ViewState, autoScrollEnabled: boolean | undefined) =>
  autoScrollEnabled !== false && view.atBottom && !view.draggingScrollbar;

export function VirtualGrid<T extends object, C extends GridColumn = GridColumn>(props: VirtualGridProps<T, C>) {
  const {
    data,
    columns,
    defaultItemHeight = ROW_MIN_HEIGHT_PX,
    rowBorderColor = "#2a2a2a",
    columnBorderColor,
  } = props;
  const renderCell = (props.renderCell ?? fieldText) as RenderCell<T, C>;
  const latest = useRef(props);
  latest.current = props;

  const shown = useMemo(() => visibleColumns(columns), [columns]);
  const layout = useMemo(() => layoutKey(shown), [shown]);
  const rowWidth = useMemo(() => shown.reduce((sum, c) => sum + columnWidth(c), 0), [shown]);

  const modelRef = useRef<GridModel<T> | null>(null);
  modelRef.current ??= new GridModel<T>(defaultItemHeight);
  const model = modelRef.current;

  const boxRef = useRef<HTMLDivElement>(null);
  const headerRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const rowEls = useRef(new Set<HTMLDivElement>()).current;
  // The rows in the hidden measuring layer; they stay there once measured
  // until the next batch takes their place, which saves a redraw per batch.
  const batchRef = useRef<{ indices: number[]; at: number; measured: boolean } | null>(null);
  const intent = useRef(new ScrollIntent()).current;
  const view = useRef<ViewState>({
    virtualTop: 0,
    domTop: 0,
    viewport: 0,
    header: 0,
    intended: null,
    atBottom: true,
    draggingScrollbar: false,
    sized: false,
    wantBatch: true,
    batchFrame: 0,
    lastActivity: -Infinity,
    quietTimer: null,
    lastTotal: 0,
    anchor: null,
    drawnFor: { virtualTop: NaN, domTop: NaN, viewport: NaN, header: NaN },
  }).current;
  if (model.sync(data, layout, defaultItemHeight, props.dataVersion)) {
    view.lastActivity = performance.now();
    // Rows taken away (a replay's retraction, a clear) can leave the measuring
    // layer's batch pointing past the end: it goes, and a new one is collected.
    if (batchRef.current?.indices.some((i) => i >= data.length)) {
      batchRef.current = null;
      view.wantBatch = true;
    }
  }
  const [, setTick] = useState(0);
  const redraw = useCallback(() => setTick((t) => t + 1), []);
  const [ownSelection, setOwnSelection] = useState<number | null>(null);
  const selected = props.selectedIndex !== undefined ? props.selectedIndex : ownSelection;

  // From known sizes, so that scrolling never forces a layout of the page.
  const geometry = useCallback((): ScrollGeometry => {
    const total = model.index.total();
    return { virtualHeight: view.header + total, scrollHeight: view.header + cappedHeight(total), viewportHeight: view.viewport };
  }, [model, view]);

  /** Reads the box's scroll position into virtual terms. */
  const readScroll = useCallback(() => {
    const el = boxRef.current;
    if (!el) return;
    view.viewport = el.clientHeight;
    const g = geometry();
    const p = el.scrollTop;
    let v = p;
    if (isMapping(g, model.index.total())) {
      v = view.intended && Math.abs(view.intended.dom - p) < 1 ? view.intended.virtual : domToVirtual(p, g);
    }
    if (!view.intended || Math.abs(view.intended.dom - p) >= 1) view.intended = null;
    view.domTop = p;
    view.virtualTop = v;
  }, [geometry, model, view]);

  const setVirtualTop = useCallback(
    (target: number, smooth = false) => {
      const el = boxRef.current;
      if (!el) return;
      const { virtual: v, dom: p } = scrollPosition(target, geometry(), model.index.total());
      view.intended = { dom: p, virtual: v };
      if (smooth && typeof el.scrollTo === "function") {
        el.scrollTo({ top: p, behavior: "smooth" });
        return;
      }
      view.virtualTop = v;
      if (Math.abs(p - view.domTop) < 0.5) return;
      el.scrollTop = p;
      // The box may clamp the position; the rows are drawn for the one it took.
      readScroll();
    },
    [geometry, model, readScroll, view],
  );

  const ownScroll = useCallback(
    (target: number, smooth = false) => {
      intent.ownScroll();
      requestAnimationFrame(() => {
        intent.frame();
        requestAnimationFrame(() => intent.frame());
      });
      setVirtualTop(target, smooth);
    },
    [intent, setVirtualTop],
  );

  // A batch takes a good part of a frame in the system web view, so batches
  // run only while nothing scrolls or arrives; rows that come into view are
  // measured as they are drawn in any case.
  const scheduleBatch = useCallback(() => {
    const schedule = () => {
      if (view.batchFrame !== 0 || view.quietTimer !== null) return;
      const wait = view.lastActivity + MEASURE_WHEN_QUIET_MS - performance.now();
      if (wait > 0) {
        view.quietTimer = setTimeout(() => {
          view.quietTimer = null;
          schedule();
        }, wait);
        return;
      }
      view.batchFrame = requestAnimationFrame(() => {
        view.batchFrame = 0;
        view.wantBatch = true;
        redraw();
      });
    };
    schedule();
  }, [redraw, view]);

  useImperativeHandle(
    props.ref,
    () => ({
      scrollToBottom(options) {
        if (model.rows.length === 0) return;
        ownScroll(Infinity, options?.behavior === "smooth");
      },
      scrollToIndex(index, options) {
        const el = boxRef.current;
        if (!el || index < 0 || index >= model.rows.length || model.index.count !== model.rows.length) return;
        const target = scrollTopToReveal(
          model.index.offset(index),
          model.index.heightAt(index),
          view.virtualTop,
          view.viewport,
          view.header,
        );
        if (target !== null) ownScroll(target, options?.behavior === "smooth");
      },
    }),
    [model, ownScroll, view],
  );

  // Rows under the viewport, with the overscan above and below.
  // They sit in one positioned block, each below the previous, so a shift of
  // the first row's offset moves the block and draws no row again.
  // While the grid follows the bottom, rows that arrived are drawn at the
  // bottom at once, where the grid's own scroll after this render takes the
  // box, instead of first at the old place and again after that scroll.
  let shownTop = { virtual: view.virtualTop, dom: view.domTop };
  if (followsBottom(view, props.autoScrollEnabled) && Math.abs(model.index.total() - view.lastTotal) > 0.5) {
    shownTop = scrollPosition(Infinity, geometry(), model.index.total());
  }
  const drawn: number[] = [];
  let drawnTop = 0;
  if (data.length > 0) {
    const y = shownTop.virtual - view.header;
    const first = model.index.indexAt(y - OVERSCAN_PX);
    const last = model.index.indexAt(y + view.viewport + OVERSCAN_PX);
    drawnTop = model.index.offset(first) + (shownTop.dom - shownTop.virtual);
    for (let i = first; i <= last; i++) drawn.push(i);
  }
  view.drawnFor = { virtualTop: shownTop.virtual, domTop: shownTop.dom, viewport: view.viewport, header: view.header };

  if (view.wantBatch && !view.draggingScrollbar && (batchRef.current === null || batchRef.current.measured)) {
    view.wantBatch = false;
    const indices = model.collectBatch();
    batchRef.current = indices.length > 0 ? { indices, at: performance.now(), measured: false } : null;
  }
  const batch = batchRef.current;

  // Drawn rows are measured after layout and whenever their size changes.
  const resizeObserver = useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const e of entries) {
              const el = e.target as HTMLElement;
              const h = el.offsetHeight;
              if (h > 0 && modelRef.current?.record(Number(el.dataset.index), h)) changed = true;
            }
            if (changed) redraw();
          }),
    [redraw],
  );
  useEffect(() => () => resizeObserver?.disconnect(), [resizeObserver]);
  const rowRef = useCallback(
    (el: HTMLDivElement | null) => {
      if (!el) return;
      rowEls.add(el);
      resizeObserver?.observe(el);
      return () => {
        rowEls.delete(el);
        resizeObserver?.unobserve(el);
      };
    },
    [resizeObserver, rowEls],
  );

  useLayoutEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    if (!view.sized) {
      view.sized = true;
      view.header = headerRef.current?.offsetHeight ?? 0;
      view.viewport = el.clientHeight;
    }
    let changed = false;
    // Rows measured before are followed by the resize observer; only new ones are read here.
    for (const row of rowEls) {
      const i = Number(row.dataset.index);
      const item = model.rows[i];
      if (item === undefined || model.cache.measured(item, model.layoutKey) !== undefined) continue;
      const h = row.offsetHeight;
      if (h > 0 && model.record(i, h)) changed = true;
    }
    const b = batchRef.current;
    if (b && !b.measured) {
      b.measured = true;
      const children = measureRef.current?.children;
      const heights = b.indices.map((_, k) => {
        const h = (children?.[k] as HTMLElement | undefined)?.offsetHeight ?? 0;
        return h > 0 ? h : null;
      });
      // Heights of 0 mean the grid is not laid out (a hidden tab): measuring waits.
      if (heights.some((h) => h !== null)) {
        const before = model.index.total();
        const now = performance.now();
        model.recordBatch(b.indices, heights, now - b.at, now);
        if (model.index.total() !== before) changed = true;
      } else {
        b.measured = false;
        batchRef.current = null;
      }
    }
    if (!model.measuringDone && view.viewport > 0 && !view.draggingScrollbar) scheduleBatch();

    if (!view.draggingScrollbar) {
      const total = model.index.total();
      const count = model.rows.length;
      const anchor = view.anchor;
      if (followsBottom(view, latest.current.autoScrollEnabled) && Math.abs(total - view.lastTotal) > 0.5) {
        ownScroll(Infinity);
        changed = true;
      } else if (anchor && anchor.count === count && anchor.index < count) {
        const moved = model.index.offset(anchor.index) - anchor.offset;
        if (Math.abs(moved) > 0.5) {
          ownScroll(view.virtualTop + moved);
          changed = true;
        }
      }
      view.lastTotal = total;
      const firstIndex = Math.min(drawn[0] ?? 0, count - 1);
      view.anchor = count > 0 ? { index: firstIndex, offset: model.index.offset(firstIndex), count } : null;
    }
    if (changed) redraw();
  });

  // Scrolling, wheel, touch, presses and keys.
  useEffect(() => {
    const el = boxRef.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      intent.userInput(performance.now());
      const g = geometry();
      if (!isMapping(g, model.index.total())) return;
      e.preventDefault();
      setVirtualTop(view.virtualTop + wheelPixels(e.deltaY, e.deltaMode, g.viewportHeight));
    };
    const onTouch = () => intent.userInput(performance.now());
    const onPress = (e: PointerEvent) => {
      intent.userInput(performance.now());
      const r = el.getBoundingClientRect();
      const inScrollbar =
        e.clientX >= r.left + el.clientLeft + el.clientWidth || e.clientY >= r.top + el.clientTop + el.clientHeight;
      if (inScrollbar && el.clientWidth > 0) view.draggingScrollbar = true;
    };
    const onRelease = () => {
      if (!view.draggingScrollbar) return;
      view.draggingScrollbar = false;
      view.wantBatch = true;
      redraw();
    };
    const onKey = (e: KeyboardEvent) => {
      if (isScrollKey(e)) intent.userInput(performance.now());
    };
    const resize =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            view.header = headerRef.current?.offsetHeight ?? 0;
            readScroll();
            redraw();
          });
    resize?.observe(el);
    if (headerRef.current) resize?.observe(headerRef.current);
    el.addEventListener("wheel", onWheel, { passive: false });
    el.addEventListener("touchmove", onTouch, { passive: true });
    el.addEventListener("pointerdown", onPress);
    window.addEventListener("pointerup", onRelease);
    window.addEventListener("pointercancel", onRelease);
    window.addEventListener("blur", onRelease);
    window.addEventListener("keydown", onKey);
    return () => {
      resize?.disconnect();
      el.removeEventListener("wheel", onWheel);
      el.removeEventListener("touchmove", onTouch);
      el.removeEventListener("pointerdown", onPress);
      window.removeEventListener("pointerup", onRelease);
      window.removeEventListener("pointercancel", onRelease);
      window.removeEventListener("blur", onRelease);
      window.removeEventListener("keydown", onKey);
      if (view.batchFrame !== 0) cancelAnimationFrame(view.batchFrame);
      view.batchFrame = 0;
      if (view.quietTimer !== null) clearTimeout(view.quietTimer);
      view.quietTimer = null;
    };
  }, [geometry, intent, model, readScroll, redraw, setVirtualTop, view]);

  const onScroll = () => {
    const el = boxRef.current;
    if (!el) return;
    const before = view.virtualTop;
    view.lastActivity = performance.now();
    readScroll();
    const now = performance.now();
    intent.step(view.virtualTop - before, now);
    const atBottom = el.scrollTop + el.clientHeight >= el.scrollHeight - BOTTOM_THRESHOLD_PX;
    if (atBottom !== view.atBottom) {
      view.atBottom = atBottom;
      latest.current.onAtBottomChange?.(atBottom);
      if (!atBottom && intent.leftBottomByUser(latest.current.autoScrollEnabled !== false, now)) {
        latest.current.onUserDetachedFromBottom?.();
      }
    }
    // The grid's own scrolls draw their rows at once; their scroll events change nothing more.
    const d = view.drawnFor;
    if (d.virtualTop === view.virtualTop && d.domTop === view.domTop && d.viewport === view.viewport && d.header === view.header)
      return;
    redraw();
  };

  const onRowClick = useCallback((index: number, item: T) => {
    if (latest.current.selectedIndex === undefined) setOwnSelection(index);
    latest.current.onItemSelect?.(index, item);
  }, []);
  const onRowContextMenu = useCallback((item: T, e: MouseEvent) => latest.current.onRowContextMenu?.(item, e), []);

  return (
    <div
      ref={boxRef}
      role="table"
      aria-label={props["aria-label"]}
      aria-rowcount={data.length}
      onScroll={onScroll}
      style={{
        position: "relative",
        overflowX: "auto",
        overflowY: props.alwaysShowScrollbar ? "scroll" : "auto",
        height: props.height ?? "100vh",
        width: props.width ?? "100%",
        background: props.backgroundColor ?? "#1a1a1a",
        border: props.border ?? "2px solid red",
        boxSizing: "border-box",
      }}
    >
      <GridHeader
        headerRef={headerRef}
        columns={columns}
        shown={shown}
        rowWidth={rowWidth}
        background={props.headerBackgroundColor ?? "#333"}
        textColor={props.textColor ?? "inherit"}
        rowBorderColor={rowBorderColor}
        columnBorderColor={columnBorderColor}
        onColumnResize={props.onColumnResize}
        onColumnVisibilityChange={props.onColumnVisibilityChange}
        onColumnOrderChange={props.onColumnOrderChange}
      />
      <div style={{ position: "relative", width: rowWidth, height: cappedHeight(model.index.total()) }}>
        <div
          ref={measureRef}
          aria-hidden="true"
          style={{
            position: "absolute",
            top: 0,
            left: 0,
            width: rowWidth,
            height: 0,
            overflow: "hidden",
            visibility: "hidden",
            pointerEvents: "none",
            zIndex: -1,
          }}
        >
          {batch?.indices.map((i) => (
            <GridRow
              key={i}
              item={data[i]}
              index={i}
              shown={shown}
              rowWidth={rowWidth}
              renderCell={renderCell}
              selected={false}
              rowBorderColor={rowBorderColor}
              columnBorderColor={columnBorderColor}
            />
          ))}
        </div>
        <div style={{ position: "absolute", top: drawnTop, left: 0, width: rowWidth }}>
          {drawn.map((index) => (
            <GridRow
              key={index}
              item={data[index]}
              index={index}
              shown={shown}
              rowWidth={rowWidth}
              renderCell={renderCell}
              selected={selected === index}
              rowBorderColor={rowBorderColor}
              columnBorderColor={columnBorderColor}
              rowRef={rowRef}
              onClick={onRowClick}
              onContextMenu={onRowContextMenu}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
