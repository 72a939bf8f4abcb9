// One body row: its cells, its colours and its pointer handlers. Memoised, so
// rows whose props did not change are not drawn again.
import { memo, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { columnWidth, type GridColumn } from "./columns";
import { CELL_PADDING_PX, ROW_MIN_HEIGHT_PX, SELECTED_ROW_BACKGROUND } from "./constants";

export interface RowColors {
  getBackColor(): string;
  getTextColor(): string;
  getFontSize?(): string | number | undefined;
  getFontWeight?(): string | number | undefined;
}

export type RenderCell<T, C> = (item: T, column: C) => ReactNode;

export interface GridRowProps<T, C extends GridColumn> {
  item: T;
  index: number;
  shown: readonly C[];
  rowWidth: number;
  renderCell: RenderCell<T, C>;
  selected: boolean;
  rowBorderColor: string;
  columnBorderColor?: string;
  rowRef?: (el: HTMLDivElement | null) => void;
  onClick?: (index: number, item: T) => void;
  onContextMenu?: (item: T, e: MouseEvent) => void;
}

function rowStyle(item: unknown, selected: boolean): CSSProperties {
  const it = item as { colorInfo?: RowColors; backgroundColor?: string; color?: string };
  const colors = it.colorInfo;
  const style: CSSProperties = {
    background: colors ? colors.getBackColor() : (it.backgroundColor ?? "transparent"),
    color: colors ? colors.getTextColor() : (it.color ?? "inherit"),
  };
  const size = colors?.getFontSize?.();
  if (size !== undefined && size !== null) style.fontSize = size;
  const weight = colors?.getFontWeight?.();
  if (weight !== undefined && weight !== null) style.fontWeight = weight as CSSProperties["fontWeight"];
  if (selected) style.background = SELECTED_ROW_BACKGROUND;
  return style;
}

function GridRowImpl<T, C extends GridColumn>(p: GridRowProps<T, C>) {
  return (
    <div
      ref={p.rowRef}
      role="row"
      data-index={p.index}
      aria-selected={p.selected || undefined}
      style={{
        display: "flex",
        width: p.rowWidth,
        minHeight: ROW_MIN_HEIGHT_PX,
        boxSizing: "border-box",
        borderBottom: `1px solid ${p.rowBorderColor}`,
        ...rowStyle(p.item, p.selected),
      }}
      onClick={p.onClick ? () => p.onClick?.(p.index, p.item) : undefined}
      onContextMenu={
        p.onContextMenu
          ? (e) => {
              e.preventDefault();
              p.onContextMenu?.(p.item, e);
            }
          : undefined
      }
    >
      {p.shown.map((c) => (
        <div
          key={c.key}
          role="cell"
          style={{
            flex: "none",
            boxSizing: "border-box",
            width: columnWidth(c),
            padding: CELL_PADDING_PX,
            overflow: "hidden",
            ...(c.wrap
              ? { whiteSpace: "pre-wrap", overflowWrap: "anywhere", wordBreak: "break-all" }
              : { whiteSpace: "nowrap", textOverflow: "ellipsis" }),
            borderRight: p.columnBorderColor ? `1px solid ${p.columnBorderColor}` : undefined,
          }}
        >
          {p.renderCell(p.item, c)}
        </div>
      ))}
    </div>
  );
}

export const GridRow = memo(GridRowImpl) as typeof GridRowImpl;
