// Column definitions as the grid reads them, with their defaults.
export interface GridColumn {
  key: string;
  label: string;
  width?: number;
  visible?: boolean;
  resizable?: boolean;
  wrap?: boolean;
  hideable?: boolean;
}

export const DEFAULT_COLUMN_WIDTH = 100;

export const columnWidth = (c: GridColumn): number => (typeof c.width === "number" ? c.width : DEFAULT_COLUMN_WIDTH);

export const visibleColumns = <C extends GridColumn>(columns: readonly C[]): C[] =>
  columns.filter((c) => c.visible !== false);

/** What a measured height depends on: the shown columns, their widths and wrapping. */
export function layoutKey(columns: readonly GridColumn[]): string {
  return columns.map((c) => `${c.key}:${columnWidth(c)}:${c.wrap ? 1 : 0}`).join("|");
}

/** The full list with `dragged` taken out and put at `target`'s place; null when nothing moves. */
export function moveColumn<C extends GridColumn>(columns: readonly C[], dragged: string, target: string): C[] | null {
  if (dragged === target) return null;
  const from = columns.findIndex((c) => c.key === dragged);
  const to = columns.findIndex((c) => c.key === target);
  if (from < 0 || to < 0) return null;
  const next = columns.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}
