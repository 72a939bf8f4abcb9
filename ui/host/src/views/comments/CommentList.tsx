// Stand-in for the comment list: it draws the visible rows through the frame's
// cell renderer, so the frame's side is complete.
import type { ReactNode } from "react";
import type { CommentRow } from "../../frame/commentRow";
import type { Column, Connection, CoreSettings, LiveRef, StreamMetadata, UserSettingsMap } from "../../types";
import { Placeholder } from "../Placeholder";

export interface CommentListProps {
  comments: CommentRow[];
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

export function CommentList({ comments, columns, renderCell }: CommentListProps) {
  const shown = columns.filter((c) => c.visible);
  return (
    <Placeholder name="CommentList">
      <table>
        <thead>
          <tr>
            {shown.map((c) => (
              <th key={c.key}>{c.label}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {comments
            .filter((r) => r.is_visible)
            .map((r) => (
              <tr key={r.id} data-row-id={r.id}>
                {shown.map((c) => (
                  <td key={c.key}>{renderCell(r, c.key)}</td>
                ))}
              </tr>
            ))}
        </tbody>
      </table>
    </Placeholder>
  );
}
