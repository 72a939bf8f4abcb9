// The comment rows and their buffer: incoming records become rows with their
// colour rules and reach the list at most once per flush window; rows that
// are hidden or dropped are changed both in the list and in the buffer. The
// list is changed in place; its version is kept outside React state, so that a
// flush draws the comment list again and not the whole frame that holds it.
import { useCallback, useEffect, useMemo } from "react";
import type { ColorInfoSources } from "../theme/colorInfo";
import type { CommentRecord } from "../types";
import { createCommentBuffer } from "./commentBuffer";
import { CommentList } from "./commentList";
import { CommentRowMaker, type CommentRow } from "./commentRow";

export function useCommentRows(colorSources: ColorInfoSources) {
  const list = useMemo(() => new CommentList<CommentRow>(), []);
  const version = useMemo(() => new VersionSignal(), []);
  const maker = useMemo(() => new CommentRowMaker(colorSources), [colorSources]);

  const buffer = useMemo(
    () =>
      createCommentBuffer<CommentRow>((rows) => {
        if (list.merge(rows)) version.set(list.version);
      }),
    [list, version],
  );
  // Rows still waiting when the frame goes are dropped with their flush.
  useEffect(() => () => buffer.cancel(), [buffer]);

  const changeRows = useCallback(
    (change: (row: CommentRow) => CommentRow | null) => {
      buffer.updatePending((rows) => {
        const next: CommentRow[] = [];
        for (const row of rows) {
          const r = change(row);
          if (r !== null) next.push(r);
        }
        return next;
      });
      if (list.rewrite(change)) version.set(list.version);
    },
    [buffer, list, version],
  );

  const addComments = useCallback((records: CommentRecord[]) => buffer.push(records.map((r) => maker.make(r))), [buffer, maker]);

  const hideUserComments = useCallback(
    (userId: string, connectionId: string) =>
      changeRows((r) =>
        r.user_id === userId && r.connection_id === connectionId && r.is_visible ? r.hidden() : r,
      ),
    [changeRows],
  );

  const dropConnectionComments = useCallback(
    (connectionId: string) => changeRows((r) => (r.connection_id === connectionId ? null : r)),
    [changeRows],
  );

  return { comments: list.rows, commentsVersion: version, addComments, hideUserComments, dropConnectionComments };
}

/** A number that listeners follow (for `useSyncExternalStore`). */
export class VersionSignal {
  private value = 0;
  private readonly listeners = new Set<() => void>();

  readonly get = (): number => this.value;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  set(value: number): void {
    if (value === this.value) return;
    this.value = value;
    for (const l of this.listeners) l();
  }
}
