// Comments per time bucket as plain SVG bars; a click on a bar seeks there.
import { formatCount, formatElapsed } from "../format";
import type { HistogramBucket } from "../types";
import { BAR_PITCH, CHART_HEIGHT, chartBars } from "./geometry";

interface Props {
  buckets: readonly HistogramBucket[];
  bucketMs: number;
  durationMs: number;
  onSeek?: (offsetMs: number) => void;
}

export function CommentRateChart({ buckets, bucketMs, durationMs, onSeek }: Props) {
  const bars = chartBars(buckets, bucketMs, durationMs);
  const width = bars.length * BAR_PITCH;
  return (
    <svg
      role="img"
      aria-label="コメント数の推移"
      viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
      preserveAspectRatio="none"
      width="100%"
      height={CHART_HEIGHT}
      className="block"
    >
      <line x1={0} x2={width} y1={47.5} y2={47.5} stroke="#e5e7eb" strokeWidth={1} />
      {bars.map((bar) => (
        <g
          key={bar.index}
          data-testid="chart-bar"
          className={onSeek ? "group cursor-pointer" : undefined}
          onClick={onSeek ? () => onSeek(bar.startMs) : undefined}
        >
          <title>{`${formatElapsed(bar.startMs)}〜 ${formatCount(bar.count)}コメ`}</title>
          <rect x={bar.index * BAR_PITCH} y={0} width={BAR_PITCH} height={CHART_HEIGHT} fill="transparent" />
          <rect
            x={bar.index * BAR_PITCH + 0.5}
            y={CHART_HEIGHT - bar.height}
            width={3}
            height={bar.height}
            fill="#3b82f6"
            className={onSeek ? "group-hover:fill-[#1d4ed8]" : undefined}
          />
        </g>
      ))}
    </svg>
  );
}
