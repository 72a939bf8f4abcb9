import { formatCount, formatElapsed } from "../format";
import type { SessionStats } from "../types";
import { RecordedText } from "../RecordedText";
import { ServiceChip } from "./ServiceChip";

function StatCard({ label, value, sub }: { label: string; value: string; sub?: string }) {
  return (
    <div className="rounded-lg border border-gray-200 bg-white p-2">
      <div className="text-xs text-gray-500">{label}</div>
      <div className="text-lg font-bold tabular-nums">{value}</div>
      {sub && <div className="text-xs text-gray-400">{sub}</div>}
    </div>
  );
}

function Heading({ children }: { children: string }) {
  return <h3 className="mt-3 mb-1 text-xs font-semibold text-gray-500">{children}</h3>;
}

export function SessionStatsView({ stats }: { stats: SessionStats | null }) {
  if (!stats) return <p className="p-3 text-xs text-gray-400">読み込み中…</p>;
  const top = Math.max(1, ...stats.top_senders.map((s) => s.count));
  return (
    <div className="p-1">
      <div className="grid grid-cols-2 gap-2">
        <StatCard label="総コメント" value={formatCount(stats.total_comments)} />
        <StatCard label="参加ユーザー" value={formatCount(stats.unique_senders)} />
        <StatCard label="保存時間" value={formatElapsed(stats.duration_ms)} />
        <StatCard
          label="ピーク（1分あたり）"
          value={stats.peak ? `${formatCount(stats.peak.count)}コメ` : "—"}
          sub={stats.peak ? `${formatElapsed(stats.peak.start_ms)} 地点` : undefined}
        />
      </div>
      {stats.services.length > 0 && (
        <>
          <Heading>サービス別</Heading>
          <ul>
            {stats.services.map((s, i) => (
              <li key={i} className="flex items-center justify-between py-0.5">
                <ServiceChip service={s.service === "" ? "(不明)" : s.service} />
                <span className="text-xs tabular-nums">{formatCount(s.count)}コメ</span>
              </li>
            ))}
          </ul>
        </>
      )}
      {stats.top_senders.length > 0 && (
        <>
          <Heading>コメント数ランキング</Heading>
          <ol>
            {stats.top_senders.map((s, i) => (
              <li key={i} className="flex items-center gap-2 py-0.5 text-xs">
                <span className="w-5 text-right text-gray-400">{i + 1}.</span>
                <RecordedText
                  className="min-w-0 flex-1 truncate"
                  text={s.sender_name === "" ? "(名無し)" : s.sender_name}
                />
                <span className="h-1.5 w-24 shrink-0 rounded bg-gray-100">
                  <span
                    data-testid="sender-bar"
                    className="block h-full rounded bg-blue-400"
                    style={{ width: `${Math.max(4, (s.count / top) * 100)}%` }}
                  />
                </span>
                <span className="w-10 text-right tabular-nums">{formatCount(s.count)}</span>
              </li>
            ))}
          </ol>
        </>
      )}
      {stats.kinds.length > 1 && (
        <>
          <Heading>種別内訳</Heading>
          <ul>
            {stats.kinds.map((k, i) => (
              <li key={i} className="flex justify-between py-0.5 text-xs">
                <RecordedText text={k.kind === "" ? "(不明)" : k.kind} />
                <span className="tabular-nums">{formatCount(k.count)}コメ</span>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
