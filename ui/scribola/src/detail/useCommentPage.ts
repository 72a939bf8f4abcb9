// The filtered comment page of one session. The keyword box applies 300 ms
// after its last change; every change of page, query or filter asks again,
// and only the newest request's answer is kept.
import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import type { CommentPage } from "../types";
import { PAGE_SIZE } from "./geometry";
import { useLatest } from "./useLatest";

export const QUERY_DEBOUNCE_MS = 300;

export function useCommentPage(path: string, initialQuery: string, onError: (text: string | null) => void) {
  const [queryInput, setQueryInputState] = useState(initialQuery);
  const [appliedQuery, setAppliedQuery] = useState(initialQuery);
  const [service, setServiceState] = useState("");
  const [sender, setSenderState] = useState("");
  const [pageIndex, setPageIndex] = useState(0);
  const [page, setPage] = useState<CommentPage | null>(null);
  const [loading, setLoading] = useState(false);
  const report = useLatest(onError);
  const latestRequest = useRef(0);
  const debounce = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(debounce.current), []);

  useEffect(() => {
    const request = ++latestRequest.current;
    const current = () => latestRequest.current === request;
    setLoading(true);
    invoke<CommentPage>(CMD.getSessionComments, {
      path,
      offset: pageIndex * PAGE_SIZE,
      limit: PAGE_SIZE,
      query: appliedQuery || null,
      service: service || null,
      senderId: sender || null,
    }).then(
      (answer) => {
        if (!current()) return;
        setPage(answer);
        setLoading(false);
        report.current(null);
      },
      (e: unknown) => {
        if (!current()) return;
        setLoading(false);
        report.current(errorText(e));
      },
    );
    // Leaving the view makes every answer still on its way stale.
    return () => {
      if (current()) latestRequest.current++;
    };
  }, [path, pageIndex, appliedQuery, service, sender, report]);

  const setQueryInput = (text: string) => {
    setQueryInputState(text);
    clearTimeout(debounce.current);
    debounce.current = setTimeout(() => {
      setAppliedQuery(text);
      setPageIndex(0);
    }, QUERY_DEBOUNCE_MS);
  };
  const setService = (value: string) => {
    setServiceState(value);
    setPageIndex(0);
  };
  const setSender = (value: string) => {
    setSenderState(value);
    setPageIndex(0);
  };

  return { queryInput, setQueryInput, service, setService, sender, setSender, pageIndex, setPageIndex, page, loading };
}
