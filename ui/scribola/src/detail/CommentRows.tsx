import { formatElapsed } from "../format";
import type { CommentRow } from "../types";
import { RecordedText } from "../RecordedText";
import { ServiceChip } from "./ServiceChip";

interface Props {
  rows: readonly CommentRow[];
  canReplay: boolean;
  onJump: (offsetMs: number) => void;
  onSender: (senderId: string) => void;
}

const REPLAY_HERE = "この時点から復元";

export function CommentRows({ rows, canReplay, onJump, onSender }: Props) {
  return (
    <ul className="divide-y divide-gray-100 rounded border border-gray-200 bg-white">
      {rows.map((row) => (
        <li key={row.id} className="group flex items-start gap-1.5 px-2 py-1">
          <button
            type="button"
            disabled={!canReplay}
            title={canReplay ? REPLAY_HERE : "PLX に接続すると復元できます"}
            className="shrink-0 font-mono text-xs text-blue-600 tabular-nums hover:underline disabled:text-gray-400 disabled:no-underline"
            onClick={() => onJump(row.offset_ms)}
          >
            {formatElapsed(row.offset_ms)}
          </button>
          <ServiceChip service={row.service} />
          <div className="min-w-0 flex-1">
            <button
              type="button"
              title="この投稿者で絞り込む"
              className="mr-1.5 text-xs font-medium text-gray-600 hover:underline"
              onClick={() => onSender(row.sender_id)}
            >
              <RecordedText text={row.sender_name === "" ? "(名無し)" : row.sender_name} />
            </button>
            <RecordedText className="break-words whitespace-pre-wrap" text={row.body} />
          </div>
          {canReplay && (
            <button
              type="button"
              title={REPLAY_HERE}
              className="invisible shrink-0 text-xs text-blue-600 group-hover:visible"
              onClick={() => onJump(row.offset_ms)}
            >
              ▶
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
