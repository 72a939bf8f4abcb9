// The comments tab: the stream-metadata grid, a splitter, the comment list of
// every connection and the send form. The list is filtered here (hidden rows,
// NG users, NG words) and follows its bottom until the user scrolls away.
import { useCallback, useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { errorText } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { CommentRow } from "../../frame/commentRow";
import { makeUserKey } from "../../frame/userKeys";
import { VirtualGrid, type VirtualGridHandle } from "../../grid/VirtualGrid";
import type { Column, Connection, CoreSettings, LiveRef, StreamMetadata, UserSettingsMap } from "../../types";
import { DrawnComments, partsText } from "./commentFilter";
import { MetadataGrid } from "./MetadataGrid";
import { RowMenu } from "./RowMenu";
import { SendForm } from "./SendForm";
import { useMetadataColumns } from "./useMetadataColumns";
import { useMetadataHeight } from "./useMetadataHeight";

export interface CommentsViewProps {
  /** The comment list; the frame changes it in place and counts each change in `commentsVersion`. */
  comments: readonly CommentRow[];
  commentsVersion?: number;
  connections: Connection[];
  metadataMap: Record<string, StreamMetadata>;
  emotesMap: Record<string, unknown[]>;
  userSettings: UserSettingsMap;
  ngWords: string[];
  coreSettings: CoreSettings | null;
  coreSettingsRef: LiveRef<CoreSettings | null>;
  columns: Column[];
  renderCell: (row: CommentRow, columnKey: string) => ReactNode;
  onColumnResize: (key: string, width: number) => void;
  onColumnVisibilityChange: (key: string, visible: boolean) => void;
  onColumnOrderChange: (columns: Column[]) => void;
  onNavigateToUsers: (userKey: string) => void;
  onSelectConnection: (connectionId: string) => void;
}

const copy = (text: string) =>
  navigator.clipboard?.writeText(text).catch((e) => logger.warn("Failed to copy to the clipboard", { error: errorText(e) }));

export function CommentsView(props: CommentsViewProps) {
  const { comments, connections, userSettings, ngWords, renderCell, onSelectConnection, onNavigateToUsers } = props;
  const commentGrid = useRef<VirtualGridHandle>(null);
  const metadataGrid = useRef<VirtualGridHandle>(null);
  const [autoFollow, setAutoFollow] = useState(true);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; row: CommentRow } | null>(null);
  const metadataColumns = useMetadataColumns();
  const metadataHeight = useMetadataHeight(props.coreSettings, props.coreSettingsRef);

  // Filtered at every render: a render without new rows or other inputs costs nothing.
  const filter = useRef<DrawnComments<CommentRow>>(null);
  filter.current ??= new DrawnComments<CommentRow>();
  filter.current.update(comments, props.commentsVersion ?? 0, userSettings, ngWords);
  const drawn = filter.current.rows;

  useEffect(() => {
    if (!autoFollow) return;
    const frame = requestAnimationFrame(() => commentGrid.current?.scrollToBottom());
    return () => cancelAnimationFrame(frame);
  }, [autoFollow, drawn.length]);

  const highlight = useCallback(
    (connectionId: string) => {
      setHighlighted(connectionId);
      const index = connections.findIndex((c) => c.connection_id === connectionId);
      if (index >= 0) metadataGrid.current?.scrollToIndex(index, { behavior: "smooth" });
      onSelectConnection(connectionId);
    },
    [connections, onSelectConnection],
  );

  const cell = useCallback((row: CommentRow, column: Column) => renderCell(row, column.key), [renderCell]);
  const onRowContextMenu = useCallback((row: CommentRow, e: MouseEvent) => setMenu({ x: e.clientX, y: e.clientY, row }), []);
  const closeMenu = useCallback(() => setMenu(null), []);
  const onAtBottomChange = useCallback((atBottom: boolean) => {
    if (atBottom) setAutoFollow(true);
  }, []);
  const onDetached = useCallback(() => setAutoFollow(false), []);
  const onCommentSelect = useCallback(
    (_: number, row: CommentRow) => {
      if (row.connection_id) highlight(row.connection_id);
    },
    [highlight],
  );

  return (
    <div className="flex h-full min-h-0 flex-col">
      <MetadataGrid
        gridRef={metadataGrid}
        connections={connections}
        metadataMap={props.metadataMap}
        columns={metadataColumns.columns}
        height={metadataHeight.height}
        highlighted={highlighted}
        onHighlight={highlight}
        onColumnResize={metadataColumns.onColumnResize}
        onColumnVisibilityChange={metadataColumns.onColumnVisibilityChange}
        onColumnOrderChange={metadataColumns.onColumnOrderChange}
      />
      <div
        role="separator"
        aria-orientation="horizontal"
        className="flex-none cursor-row-resize"
        style={{ height: 6, background: "var(--theme-border)", touchAction: "none" }}
        onPointerDown={metadataHeight.startDrag}
      />
      <div className="min-h-0 flex-1">
        <VirtualGrid
          ref={commentGrid}
          aria-label="comments"
          data={drawn}
          dataVersion={filter.current.version}
          columns={props.columns}
          renderCell={cell}
          height="100%"
          backgroundColor="var(--theme-bg-main)"
          headerBackgroundColor="var(--theme-bg-sidebar)"
          border="1px solid var(--theme-border)"
          textColor="var(--theme-text-main)"
          rowBorderColor="var(--theme-border)"
          columnBorderColor={props.coreSettings?.show_column_grid_lines === true ? "var(--theme-border)" : undefined}
          alwaysShowScrollbar
          autoScrollEnabled={autoFollow}
          onAtBottomChange={onAtBottomChange}
          onUserDetachedFromBottom={onDetached}
          onItemSelect={onCommentSelect}
          onRowContextMenu={onRowContextMenu}
          onColumnResize={props.onColumnResize}
          onColumnVisibilityChange={props.onColumnVisibilityChange}
          onColumnOrderChange={props.onColumnOrderChange}
        />
      </div>
      <SendForm connections={connections} emotesMap={props.emotesMap} />
      {menu && (
        <RowMenu
          x={menu.x}
          y={menu.y}
          onClose={closeMenu}
          onViewUser={() => onNavigateToUsers(makeUserKey(menu.row.site_id, menu.row.user_id))}
          onCopyUserId={() => void copy(menu.row.user_id)}
          onCopyComment={() => void copy(partsText(menu.row.text))}
        />
      )}
    </div>
  );
}
