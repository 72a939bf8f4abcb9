import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { comment, deferred, installBridge, wholeText } from "../testing/records";
import type { SessionSearchResult } from "../types";
import { SessionSearchTab } from "./SessionSearchTab";

const RESULT: SessionSearchResult = {
  path: "/logs/20260105-090300.plxsession",
  name: "20260105-090300.plxsession",
  label: null,
  started_at_ms: new Date(2026, 0, 5, 9, 3).getTime(),
  match_count: 1234,
  matches: [comment(1, { offset_ms: 61_000, sender_name: "", body: "草生える" })],
};

function renderTab(connected = true) {
  const onOpenViewer = vi.fn();
  const onError = vi.fn();
  render(<SessionSearchTab connected={connected} onOpenViewer={onOpenViewer} onError={onError} />);
  return { onOpenViewer, onError, box: screen.getByPlaceholderText("キーワード（本文・投稿者名）") };
}

describe("SessionSearchTab", () => {
  it("searches the trimmed text, shows the cards and opens a result with the searched text", async () => {
    const answer = deferred<SessionSearchResult[]>();
    const bridge = installBridge().handle("search_sessions", () => answer.promise);
    const { onOpenViewer, onError, box } = renderTab();
    expect(screen.getByText("過去に保存したすべてのコメントログから検索できます")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "検索" })).toBeDisabled();
    await userEvent.type(box, "  草 {Enter}");
    expect(screen.getByRole("button", { name: "検索中…" })).toBeDisabled();
    await userEvent.type(box, "{Enter}");
    expect(bridge.argsOf("search_sessions")).toEqual([{ query: "草" }]);
    answer.resolve([RESULT]);
    const header = await screen.findByRole("button", { name: /1,234件ヒット/ });
    expect(header).toHaveTextContent(RESULT.name);
    expect(header).toHaveTextContent("01/05 09:03");
    expect(screen.getByText("01:01")).toBeInTheDocument();
    expect(screen.getByText("(名無し)").parentElement).toHaveTextContent("(名無し)草生える");
    expect(onError).toHaveBeenLastCalledWith(null);
    await userEvent.clear(box);
    await userEvent.type(box, "別");
    await userEvent.click(header);
    expect(onOpenViewer).toHaveBeenCalledWith(RESULT, "草");
  });

  it("names the searched text when nothing matched, and keeps the results after a failure", async () => {
    const bridge = installBridge().handle("search_sessions", () => []);
    const { onError, box } = renderTab();
    await userEvent.type(box, "ない{Enter}");
    expect(await screen.findByText(wholeText("「ない」に一致するコメントは見つかりませんでした"))).toBeInTheDocument();
    bridge.handle("search_sessions", () => {
      throw "PLX に未接続です";
    });
    await userEvent.click(screen.getByRole("button", { name: "検索" }));
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith("PLX に未接続です"));
    expect(screen.getByText(wholeText("「ない」に一致するコメントは見つかりませんでした"))).toBeInTheDocument();
  });

  it("locks the button without the link but still searches on Enter", async () => {
    const bridge = installBridge();
    const { box } = renderTab(false);
    expect(screen.getByText("PLX に接続すると検索できます")).toBeInTheDocument();
    await userEvent.type(box, "x");
    expect(screen.getByRole("button", { name: "検索" })).toBeDisabled();
    await userEvent.type(box, "{Enter}");
    expect(bridge.argsOf("search_sessions")).toEqual([{ query: "x" }]);
  });
});
