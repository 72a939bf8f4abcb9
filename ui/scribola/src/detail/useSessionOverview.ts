// Facets and statistics of one session, then its histogram with a bucket width
// that fits the session's length. Answers after the view has gone are dropped.
import { useEffect, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import type { HistogramBucket, SessionFacets, SessionStats } from "../types";
import { bucketWidthFor } from "./geometry";
import { useLatest } from "./useLatest";

export interface SessionOverview {
  facets: SessionFacets | null;
  stats: SessionStats | null;
  histogram: HistogramBucket[] | null;
}

export function useSessionOverview(path: string, onError: (text: string | null) => void): SessionOverview {
  const [overview, setOverview] = useState<SessionOverview>({ facets: null, stats: null, histogram: null });
  const report = useLatest(onError);

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const [facets, stats] = await Promise.all([
          invoke<SessionFacets>(CMD.getSessionFacets, { path }),
          invoke<SessionStats>(CMD.getSessionStats, { path }),
        ]);
        if (!live) return;
        setOverview({ facets, stats, histogram: null });
        const bucketMs = bucketWidthFor(stats.duration_ms);
        const histogram = await invoke<HistogramBucket[]>(CMD.getSessionHistogram, { path, bucketMs });
        if (live) setOverview({ facets, stats, histogram });
      } catch (e) {
        if (live) report.current(errorText(e));
      }
    })();
    return () => {
      live = false;
    };
  }, [path, report]);

  return overview;
}
