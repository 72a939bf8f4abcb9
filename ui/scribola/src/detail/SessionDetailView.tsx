// One session in the sessions tab: title, connections, replay, export and
// delete, and the comments and statistics sub-tabs. The list creates it
// afresh for every selected path.
import { useState } from "react";
import { formatDateTime } from "../format";
import { ReplayControls } from "../replay/ReplayControls";
import { ConnectionLine } from "../sessions/ConnectionLine";
import { connectionParts, SESSION_LIST_FIELDS } from "../sessions/listFields";
import type { ReplayProgress, SessionSummary, SessionTarget } from "../types";
import { CommentsPane } from "./CommentsPane";
import { DetailActions } from "./DetailActions";
import { bucketWidthFor } from "./geometry";
import { SessionStatsView } from "./SessionStatsView";
import { TitleEditor } from "./TitleEditor";
import { useCommentPage } from "./useCommentPage";
import { useSessionOverview } from "./useSessionOverview";

interface Props {
  target: SessionTarget;
  session: SessionSummary | undefined;
  initialQuery: string;
  canReplay: boolean;
  progress: ReplayProgress | null;
  speed: number;
  activeReplayPath: string | null;
  onSpeedChange: (speed: number) => void;
  onJump: (offsetMs: number) => void;
  showExportMenu: boolean;
  onToggleExportMenu: () => void;
  onExport: (format: string) => void;
  onDelete: () => void;
  onRename: (label: string) => void;
  onError: (text: string | null) => void;
}

const ALL_CONNECTION_PARTS = new Set(SESSION_LIST_FIELDS.map((f) => f.key));

export function SessionDetailView(props: Props) {
  const { target, canReplay, progress, onJump, onError } = props;
  const [subTab, setSubTab] = useState<"comments" | "stats">("comments");
  const { facets, stats, histogram } = useSessionOverview(target.path, onError);
  const comments = useCommentPage(target.path, props.initialQuery, onError);

  const durationMs = stats?.duration_ms ?? 0;
  const replaying = progress !== null && props.activeReplayPath === target.path;
  const connectionLines = (props.session?.connections ?? [])
    .map((c) => connectionParts(c, ALL_CONNECTION_PARTS))
    .filter((parts) => parts.length > 0);

  return (
    <div className="flex flex-col gap-2 p-3">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <TitleEditor target={target} onRename={props.onRename} />
          <p className="text-xs text-gray-500">{`${formatDateTime(target.started_at_ms)}〜`}</p>
          {connectionLines.map((parts, i) => (
            <p key={i} className="truncate text-xs text-gray-400">
              <ConnectionLine parts={parts} />
            </p>
          ))}
        </div>
        <DetailActions
          showExportMenu={props.showExportMenu}
          onToggleExportMenu={props.onToggleExportMenu}
          onExport={props.onExport}
          onDelete={props.onDelete}
        />
      </div>

      {replaying ? (
        <ReplayControls progress={progress} speed={props.speed} onSpeedChange={props.onSpeedChange} onError={onError} />
      ) : (
        <div>
          <button
            type="button"
            disabled={!canReplay}
            className="rounded bg-blue-600 px-3 py-1 text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-40"
            onClick={() => onJump(0)}
          >
            ▶ 復元開始
          </button>
          {!canReplay && <p className="mt-1 text-xs text-gray-400">PLX に接続すると復元できます</p>}
        </div>
      )}

      <div className="flex gap-1 border-b border-gray-200" role="tablist">
        {(
          [
            ["comments", "コメント"],
            ["stats", "統計"],
          ] as const
        ).map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={subTab === id}
            className={`border-b-2 px-3 py-1 text-xs ${
              subTab === id ? "border-blue-600 text-blue-600" : "border-transparent text-gray-500 hover:text-gray-700"
            }`}
            onClick={() => setSubTab(id)}
          >
            {label}
          </button>
        ))}
      </div>

      {subTab === "comments" ? (
        <CommentsPane
          comments={comments}
          facets={facets}
          histogram={histogram}
          bucketMs={bucketWidthFor(durationMs)}
          durationMs={durationMs}
          canReplay={canReplay}
          onJump={onJump}
        />
      ) : (
        <SessionStatsView stats={stats} />
      )}
    </div>
  );
}
