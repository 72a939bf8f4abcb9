// The search tab: one keyword over every recorded session; a result opens
// its session in the sessions tab, already filtered by the keyword.
import { useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import { formatCount, formatDateTime, formatElapsed } from "../format";
import { ServiceChip } from "../detail/ServiceChip";
import { RecordedText } from "../RecordedText";
import { sessionTitle } from "../sessions/listFields";
import type { SessionSearchResult, SessionTarget } from "../types";

interface Props {
  connected: boolean;
  onOpenViewer: (target: SessionTarget, query: string) => void;
  onError: (text: string | null) => void;
}

export function SessionSearchTab({ connected, onOpenViewer, onError }: Props) {
  const [input, setInput] = useState("");
  const [results, setResults] = useState<SessionSearchResult[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [lastQuery, setLastQuery] = useState("");

  const query = input.trim();
  const search = () => {
    if (query === "" || searching) return;
    setSearching(true);
    invoke<SessionSearchResult[]>(CMD.searchSessions, { query }).then(
      (found) => {
        setResults(found);
        setLastQuery(query);
        setSearching(false);
        onError(null);
      },
      (e: unknown) => {
        setSearching(false);
        onError(errorText(e));
      },
    );
  };

  return (
    <div className="flex flex-col gap-3 p-3">
      <h2 className="text-sm font-semibold text-gray-700">全コメントログ検索</h2>
      <div className="flex gap-1.5">
        <input
          type="text"
          className="min-w-0 flex-1 rounded border border-gray-300 bg-white px-2 py-1.5 select-text"
          placeholder="キーワード（本文・投稿者名）"
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") search();
          }}
        />
        <button
          type="button"
          disabled={query === "" || searching || !connected}
          className="rounded bg-blue-600 px-3 text-white hover:bg-blue-500 disabled:cursor-not-allowed disabled:opacity-40"
          onClick={search}
        >
          {searching ? "検索中…" : "検索"}
        </button>
      </div>
      {!connected && <p className="text-xs text-gray-400">PLX に接続すると検索できます</p>}
      {results === null ? (
        <p className="p-3 text-center text-xs text-gray-400">過去に保存したすべてのコメントログから検索できます</p>
      ) : results.length === 0 ? (
        <p className="p-3 text-center text-xs text-gray-400">
          「<RecordedText text={lastQuery} />」に一致するコメントは見つかりませんでした
        </p>
      ) : (
        <ul className="flex flex-col gap-2">
          {results.map((r) => (
            <li key={r.path} className="overflow-hidden rounded-lg border border-gray-200 bg-white">
              <button
                type="button"
                className="flex w-full items-center gap-2 border-b border-gray-100 px-3 py-1.5 text-left hover:bg-gray-50"
                onClick={() => onOpenViewer(r, lastQuery)}
              >
                <span className="min-w-0 flex-1">
                  <RecordedText className="block truncate font-medium" text={sessionTitle(r)} />
                  <span className="block text-xs text-gray-400">{formatDateTime(r.started_at_ms)}</span>
                </span>
                <span className="shrink-0 text-xs text-blue-600">{`${formatCount(r.match_count)}件ヒット`}</span>
                <span className="text-gray-400">›</span>
              </button>
              <ul className="px-3 py-1">
                {r.matches.map((m) => (
                  <li key={m.id} className="flex items-center gap-1.5 py-0.5 text-xs">
                    <span className="shrink-0 font-mono text-gray-400 tabular-nums">{formatElapsed(m.offset_ms)}</span>
                    <ServiceChip service={m.service} />
                    <span className="min-w-0 flex-1 truncate">
                      <RecordedText
                        className="mr-1.5 font-medium text-gray-600"
                        text={m.sender_name === "" ? "(名無し)" : m.sender_name}
                      />
                      <RecordedText text={m.body} />
                    </span>
                  </li>
                ))}
              </ul>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
