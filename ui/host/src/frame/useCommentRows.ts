// The comment rows and their buffer: incoming records get their colour rules
// and reach the list at most once per flush window; rows that are hidden or
// dropped are changed both in the list and in the buffer.
import { useCallback, useEffect, useMemo, useState } from "react";
import type { ColorInfoSources } from "../theme/colorInfo";
import type { CommentRecord } from "../types";
import { createCommentBuffer, mergeCommentRows } from "./commentBuffer";
import { toCommentRow, type CommentRow } from "./commentRow";

export function useCommentRows(colorSources: ColorInfoSources) {
  const [comments, setComments] = useState<CommentRow[]>([]);

  const buffer = useMemo(
    () => createCommentBuffer<CommentRow>((rows) => setComments((current) => mergeCommentRows(current, rows))),
    [],
  );
  // Rows still waiting when the frame goes are dropped with their flush.
  useEffect(() => () => buffer.cancel(), [buffer]);

  const changeRows = useCallback(
    (change: (rows: CommentRow[]) => CommentRow[]) => {
      buffer.updatePending(change);
      setComments(change);
    },
    [buffer],
  );

  const addComments = useCallback(
    (records: CommentRecord[]) => buffer.push(records.map((r) => toCommentRow(r, colorSources))),
    [buffer, colorSources],
  );

  const hideUserComments = useCallback(
    (userId: string, connectionId: string) =>
      changeRows((rows) =>
        rows.map((r) =>
          r.user_id === userId && r.connection_id === connectionId && r.is_visible ? { ...r, is_visible: false } : r,
        ),
      ),
    [changeRows],
  );

  const dropConnectionComments = useCallback(
    (connectionId: string) => changeRows((rows) => rows.filter((r) => r.connection_id !== connectionId)),
    [changeRows],
  );

  return { comments, addComments, hideUserComments, dropConnectionComments };
}
