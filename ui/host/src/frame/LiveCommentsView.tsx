// The comments view as the frame shows it: it follows the comment list's
// version itself, so new rows draw this view again and nothing else of the frame.
import { useSyncExternalStore } from "react";
import { CommentsView, type CommentsViewProps } from "../views";
import type { CommentRow } from "./commentRow";
import type { VersionSignal } from "./useCommentRows";

export interface LiveCommentsViewProps extends Omit<CommentsViewProps, "comments" | "commentsVersion"> {
  comments: readonly CommentRow[];
  commentsVersion: VersionSignal;
}

export function LiveCommentsView({ comments, commentsVersion, ...props }: LiveCommentsViewProps) {
  const version = useSyncExternalStore(commentsVersion.subscribe, commentsVersion.get);
  return <CommentsView {...props} comments={comments} commentsVersion={version} />;
}
