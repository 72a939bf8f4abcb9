// A comment row as the page holds it: the host's record with its colour rules.
import { CommentColorInfo, type ColorInfoSources } from "../theme/colorInfo";
import type { CommentRecord } from "../types";
import { makeUserKey } from "./userKeys";

export interface CommentRow extends CommentRecord {
  colorInfo: CommentColorInfo;
}

export function toCommentRow(record: CommentRecord, sources: ColorInfoSources): CommentRow {
  return {
    ...record,
    colorInfo: new CommentColorInfo(
      sources,
      record.connection_id,
      makeUserKey(record.site_id, record.user_id),
      record.is_first === true,
    ),
  };
}
