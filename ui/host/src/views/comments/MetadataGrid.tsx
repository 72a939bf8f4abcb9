// The stream-metadata grid over the comment list: one row per connection,
// elapsed times redrawn every second.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type Ref } from "react";
import { VirtualGrid, type VirtualGridHandle } from "../../grid/VirtualGrid";
import type { Column, Connection, StreamMetadata } from "../../types";
import { elapsedText, metadataRows, type MetadataRow } from "./metadataRows";

export interface MetadataGridProps {
  connections: Connection[];
  metadataMap: Record<string, StreamMetadata>;
  columns: Column[];
  height: number;
  highlighted: string | null;
  onHighlight: (connectionId: string) => void;
  onColumnResize: (key: string, width: number) => void;
  onColumnVisibilityChange: (key: string, visible: boolean) => void;
  onColumnOrderChange: (columns: Column[]) => void;
  gridRef: Ref<VirtualGridHandle>;
}

// Memoised: the comment list around it is drawn again for every flush of new rows.
export const MetadataGrid = memo(function MetadataGrid(props: MetadataGridProps) {
  const { connections, metadataMap, highlighted, onHighlight } = props;
  const previous = useRef<MetadataRow[]>([]);
  const rows = useMemo(() => {
    previous.current = metadataRows(connections, metadataMap, previous.current);
    return previous.current;
  }, [connections, metadataMap]);

  const [tick, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), 1000);
    return () => clearInterval(timer);
  }, []);

  const renderCell = useCallback(
    (row: MetadataRow, column: Column) =>
      column.key === "elapsed_time"
        ? elapsedText(row.start_time, Date.now())
        : String((row as unknown as Record<string, unknown>)[column.key] ?? ""),
    // A new function every tick redraws the elapsed times.
    [tick],
  );
  const selected = highlighted === null ? null : rows.findIndex((r) => r.connection_id === highlighted);

  return (
    <VirtualGrid
      ref={props.gridRef}
      aria-label="metadata"
      data={rows}
      columns={props.columns}
      renderCell={renderCell}
      height={props.height}
      defaultItemHeight={44}
      backgroundColor="var(--theme-bg-sidebar)"
      headerBackgroundColor="var(--theme-bg-main)"
      border="1px solid var(--theme-border)"
      textColor="var(--theme-text-main)"
      rowBorderColor="var(--theme-border)"
      alwaysShowScrollbar
      autoScrollEnabled={false}
      selectedIndex={selected !== null && selected >= 0 ? selected : null}
      onItemSelect={(_, row) => onHighlight(row.connection_id)}
      onColumnResize={props.onColumnResize}
      onColumnVisibilityChange={props.onColumnVisibilityChange}
      onColumnOrderChange={props.onColumnOrderChange}
    />
  );
});
