import { RecordedText } from "../RecordedText";
import type { SessionSummary } from "../types";
import { ConnectionLine } from "./ConnectionLine";
import {
  connectionParts,
  PIECE_SEPARATOR,
  sessionTitle,
  showsConnectionLines,
  summaryPieces,
  type SessionListField,
} from "./listFields";

interface Props {
  session: SessionSummary;
  visible: ReadonlySet<SessionListField>;
  selected: boolean;
  onClick: () => void;
}

export function SessionListItem({ session, visible, selected, onClick }: Props) {
  const pieces = summaryPieces(session, visible);
  const lines = showsConnectionLines(visible)
    ? session.connections.map((c) => connectionParts(c, visible)).filter((parts) => parts.length > 0)
    : [];
  return (
    <li>
      <button
        type="button"
        title="クリックで詳細を見る"
        aria-current={selected}
        className={`w-full min-w-0 border-b border-gray-100 px-2 py-1.5 text-left ${
          selected ? "bg-blue-50" : "hover:bg-gray-50"
        }`}
        onClick={onClick}
      >
        <div className={`truncate ${selected ? "font-semibold text-blue-700" : "text-gray-800"}`}>
          <RecordedText text={sessionTitle(session)} />
        </div>
        {/* The summary wraps rather than being cut: in the narrow pane a cut line hides the count. */}
        {pieces.length > 0 && <div className="text-xs text-gray-500">{pieces.join(PIECE_SEPARATOR)}</div>}
        {lines.map((parts, i) => (
          <div key={i} className="truncate text-xs text-gray-400">
            <ConnectionLine parts={parts} />
          </div>
        ))}
      </button>
    </li>
  );
}
