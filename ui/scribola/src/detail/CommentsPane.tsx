// The comments sub-tab: keyword box, service and sender filters, the rate
// chart, the comment list and its pager.
import { formatCount } from "../format";
import { isolatedPlain, RecordedText } from "../RecordedText";
import type { HistogramBucket, SessionFacets } from "../types";
import { CommentRateChart } from "./CommentRateChart";
import { CommentRows } from "./CommentRows";
import { lastPageIndex, pagerText, PAGE_SIZE } from "./geometry";
import type { useCommentPage } from "./useCommentPage";

interface Props {
  comments: ReturnType<typeof useCommentPage>;
  facets: SessionFacets | null;
  histogram: HistogramBucket[] | null;
  bucketMs: number;
  durationMs: number;
  canReplay: boolean;
  onJump: (offsetMs: number) => void;
}

export function CommentsPane({ comments, facets, histogram, bucketMs, durationMs, canReplay, onJump }: Props) {
  const { page, pageIndex, sender } = comments;
  const senderName = sender === "" ? "" : (facets?.senders.find((s) => s.sender_id === sender)?.sender_name ?? sender);
  const last = page ? lastPageIndex(page.total) : 0;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-1.5">
        <input
          type="text"
          className="min-w-0 flex-1 rounded border border-gray-300 bg-white px-2 py-1 select-text"
          placeholder="キーワード検索（本文・投稿者名）"
          value={comments.queryInput}
          onChange={(e) => comments.setQueryInput(e.target.value)}
        />
        {facets && facets.services.length > 1 && (
          <select
            aria-label="サービス"
            className="rounded border border-gray-300 bg-white px-1 py-1 text-xs"
            value={comments.service}
            onChange={(e) => comments.setService(e.target.value)}
          >
            <option value="">全サービス</option>
            {facets.services.map((s, i) => (
              <option key={i} value={s.service}>
                {`${s.service === "" ? "(不明)" : isolatedPlain(s.service)} (${formatCount(s.count)})`}
              </option>
            ))}
          </select>
        )}
      </div>
      {sender !== "" && (
        <div className="flex items-center gap-2 rounded bg-blue-50 px-2 py-1 text-xs text-blue-800">
          <span className="min-w-0 flex-1 truncate">
            投稿者で絞り込み中: <RecordedText text={senderName} />
          </span>
          <button type="button" className="shrink-0 hover:underline" onClick={() => comments.setSender("")}>
            解除 ✕
          </button>
        </div>
      )}
      {histogram && durationMs > 0 && (
        <div>
          <CommentRateChart
            buckets={histogram}
            bucketMs={bucketMs}
            durationMs={durationMs}
            onSeek={canReplay ? onJump : undefined}
          />
          <p className="text-right text-[10px] text-gray-400">
            {canReplay ? "クリックでその時点から復元" : "コメント数の推移"}
          </p>
        </div>
      )}
      {comments.loading && !page ? (
        <p className="p-3 text-center text-xs text-gray-400">読み込み中…</p>
      ) : !page || page.rows.length === 0 ? (
        <p className="p-3 text-center text-xs text-gray-400">コメントが見つかりません</p>
      ) : (
        <CommentRows rows={page.rows} canReplay={canReplay} onJump={onJump} onSender={comments.setSender} />
      )}
      {page && page.total > PAGE_SIZE && (
        <div className="flex items-center justify-between text-xs">
          <button
            type="button"
            disabled={pageIndex === 0}
            className="rounded px-2 py-0.5 hover:bg-gray-200 disabled:opacity-40"
            onClick={() => comments.setPageIndex(Math.max(0, pageIndex - 1))}
          >
            ← 前へ
          </button>
          <span className="tabular-nums text-gray-500">{pagerText(pageIndex, page.total)}</span>
          <button
            type="button"
            disabled={pageIndex >= last}
            className="rounded px-2 py-0.5 hover:bg-gray-200 disabled:opacity-40"
            onClick={() => comments.setPageIndex(Math.min(last, pageIndex + 1))}
          >
            次へ →
          </button>
        </div>
      )}
    </div>
  );
}
