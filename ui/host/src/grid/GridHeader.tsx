// The grid's sticky header: drag a label to reorder, drag the right edge to
// resize, right-click for the visibility popup.
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from "react";
import { columnWidth, moveColumn, type GridColumn } from "./columns";
import { CELL_PADDING_PX, DRAG_ACCENT, MIN_COLUMN_WIDTH_PX, RESIZE_HANDLE_PX } from "./constants";

export const VISIBILITY_POPUP_TITLE = "列の表示設定";

export interface GridHeaderProps<C extends GridColumn> {
  columns: readonly C[];
  shown: readonly C[];
  rowWidth: number;
  background: string;
  textColor: string;
  rowBorderColor: string;
  columnBorderColor?: string;
  onColumnResize?: (key: string, width: number) => void;
  onColumnVisibilityChange?: (key: string, visible: boolean) => void;
  onColumnOrderChange?: (columns: C[]) => void;
  headerRef: React.Ref<HTMLDivElement>;
}

interface Drag {
  key: string;
  label: string;
  x: number;
  y: number;
  target: string | null;
}

export function GridHeader<C extends GridColumn>(props: GridHeaderProps<C>) {
  const { columns, shown, onColumnResize, onColumnOrderChange, onColumnVisibilityChange } = props;
  const cells = useRef(new Map<string, HTMLDivElement>());
  const [drag, setDrag] = useState<Drag | null>(null);
  const [resizing, setResizing] = useState<string | null>(null);
  const [popup, setPopup] = useState<{ x: number; y: number } | null>(null);
  const popupRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!popup) return;
    const close = (e: Event) => {
      if (!popupRef.current?.contains(e.target as Node)) setPopup(null);
    };
    document.addEventListener("pointerdown", close);
    document.addEventListener("mousedown", close);
    return () => {
      document.removeEventListener("pointerdown", close);
      document.removeEventListener("mousedown", close);
    };
  }, [popup]);

  const columnAt = (clientX: number): string | null => {
    for (const [key, el] of cells.current) {
      const r = el.getBoundingClientRect();
      if (clientX >= r.left && clientX < r.right) return key;
    }
    return null;
  };

  const startReorder = (e: ReactPointerEvent<HTMLDivElement>, c: C) => {
    if (e.button !== 0) return;
    const el = e.currentTarget;
    const r = el.getBoundingClientRect();
    if (c.resizable !== false && e.clientX > r.right - RESIZE_HANDLE_PX) return;
    el.setPointerCapture?.(e.pointerId);
    setDrag({ key: c.key, label: c.label, x: e.clientX, y: e.clientY, target: null });
  };
  const moveReorder = (e: ReactPointerEvent) => {
    if (!drag) return;
    setDrag({ ...drag, x: e.clientX, y: e.clientY, target: columnAt(e.clientX) });
  };
  const endReorder = (e: ReactPointerEvent) => {
    if (!drag) return;
    const target = columnAt(e.clientX);
    setDrag(null);
    if (target === null) return;
    const next = moveColumn(columns, drag.key, target);
    if (next) onColumnOrderChange?.(next);
  };

  const startResize = (e: ReactPointerEvent<HTMLDivElement>, c: C) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const el = e.currentTarget;
    el.setPointerCapture?.(e.pointerId);
    const startX = e.clientX;
    const startWidth = columnWidth(c);
    setResizing(c.key);
    const move = (ev: PointerEvent) => onColumnResize?.(c.key, Math.max(MIN_COLUMN_WIDTH_PX, startWidth + ev.clientX - startX));
    const end = () => {
      setResizing(null);
      el.removeEventListener("pointermove", move);
      el.removeEventListener("pointerup", end);
      el.removeEventListener("pointercancel", end);
    };
    el.addEventListener("pointermove", move);
    el.addEventListener("pointerup", end);
    el.addEventListener("pointercancel", end);
  };

  const cellStyle = (c: C): CSSProperties => ({
    position: "relative",
    flex: "none",
    boxSizing: "border-box",
    width: columnWidth(c),
    padding: `2px ${CELL_PADDING_PX}px`,
    fontWeight: "bold",
    whiteSpace: "nowrap",
    overflow: "hidden",
    textOverflow: "ellipsis",
    borderRight: props.columnBorderColor ? `1px solid ${props.columnBorderColor}` : undefined,
    outline: drag?.target === c.key && drag.key !== c.key ? `2px solid ${DRAG_ACCENT}` : undefined,
    outlineOffset: -2,
    opacity: drag?.key === c.key ? 0.4 : 1,
    cursor: drag ? "grabbing" : "grab",
    userSelect: "none",
    touchAction: "none",
  });

  return (
    <div
      ref={props.headerRef}
      role="row"
      style={{
        position: "sticky",
        top: 0,
        zIndex: 2,
        display: "flex",
        width: props.rowWidth,
        minWidth: "100%",
        background: props.background,
        color: props.textColor,
        borderBottom: `1px solid ${props.rowBorderColor}`,
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        setPopup({ x: e.clientX, y: e.clientY });
      }}
    >
      {shown.map((c) => (
        <div
          key={c.key}
          role="columnheader"
          title={c.label}
          data-column={c.key}
          ref={(el) => {
            if (el) cells.current.set(c.key, el);
            else cells.current.delete(c.key);
          }}
          style={cellStyle(c)}
          onPointerDown={(e) => startReorder(e, c)}
          onPointerMove={moveReorder}
          onPointerUp={endReorder}
          onPointerCancel={() => setDrag(null)}
        >
          {c.label}
          {c.resizable !== false && (
            <div
              data-resize-handle={c.key}
              aria-hidden="true"
              className="group"
              style={{ position: "absolute", top: 0, right: 0, bottom: 0, width: RESIZE_HANDLE_PX, cursor: "col-resize" }}
              onPointerDown={(e) => startResize(e, c)}
            >
              <div
                className={resizing === c.key ? "" : "opacity-0 group-hover:opacity-100"}
                style={{ position: "absolute", top: 4, bottom: 4, right: 3, width: 2, background: DRAG_ACCENT }}
              />
            </div>
          )}
        </div>
      ))}
      {drag && (
        <div
          aria-hidden="true"
          style={{
            position: "fixed",
            left: drag.x + 14,
            top: drag.y - 14,
            zIndex: 1000,
            padding: "2px 8px",
            borderRadius: 4,
            background: DRAG_ACCENT,
            color: "white",
            fontWeight: "bold",
            pointerEvents: "none",
            whiteSpace: "nowrap",
          }}
        >
          {drag.label}
        </div>
      )}
      {popup && (
        <div
          ref={popupRef}
          role="dialog"
          aria-label={VISIBILITY_POPUP_TITLE}
          style={{ position: "fixed", left: popup.x, top: popup.y, zIndex: 1000, fontWeight: "normal" }}
          className="min-w-40 rounded border border-gray-500 bg-gray-800 p-2 text-sm text-white shadow-lg"
        >
          <div className="mb-1 font-bold">{VISIBILITY_POPUP_TITLE}</div>
          {columns.map((c) => (
            <label key={c.key} className="flex items-center gap-2 py-0.5" style={{ opacity: c.hideable === false ? 0.5 : 1 }}>
              <input
                type="checkbox"
                checked={c.visible !== false}
                disabled={c.hideable === false}
                onChange={(e) => onColumnVisibilityChange?.(c.key, e.target.checked)}
              />
              {c.label}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
