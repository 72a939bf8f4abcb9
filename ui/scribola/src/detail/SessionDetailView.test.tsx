import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { comment, deferred, idleRecorderBridge, session, stats, wholeText } from "../testing/records";
import type { CommentPage, ReplayProgress, SessionTarget } from "../types";
import { SessionDetailView } from "./SessionDetailView";

const TARGET: SessionTarget = session({ label: "朝配信", started_at_ms: new Date(2026, 0, 5, 9, 3).getTime() });

type Props = Parameters<typeof SessionDetailView>[0];

function props(over: Partial<Props> = {}): Props {
  return {
    target: TARGET,
    session: undefined,
    initialQuery: "",
    canReplay: true,
    progress: null,
    speed: 1,
    activeReplayPath: null,
    onSpeedChange: vi.fn(),
    onJump: vi.fn(),
    showExportMenu: false,
    onToggleExportMenu: vi.fn(),
    onExport: vi.fn(),
    onDelete: vi.fn(),
    onRename: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
}

async function renderDetail(over: Partial<Props> = {}) {
  const p = props(over);
  await act(async () => {
    render(<SessionDetailView {...p} />);
  });
  return p;
}

// A few rows stand for the page: the pager reads the total.
function pageOf(total: number, offset: number): CommentPage {
  const count = Math.max(0, Math.min(3, total - offset));
  return { total, rows: Array.from({ length: count }, (_, i) => comment(offset + i + 1)) };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("SessionDetailView loading", () => {
  it("asks for the histogram with the bucket width that fits the stats' duration", async () => {
    const bridge = idleRecorderBridge()
      .handle("get_session_stats", () => stats({ duration_ms: 3_600_000 }))
      .handle("get_session_histogram", () => [{ start_ms: 30_000, count: 4 }]);
    await renderDetail();
    expect(bridge.argsOf("get_session_facets")).toEqual([{ path: TARGET.path }]);
    expect(bridge.argsOf("get_session_histogram")).toEqual([{ path: TARGET.path, bucketMs: 30_000 }]);
    expect(screen.getAllByTestId("chart-bar")).toHaveLength(120);
    expect(screen.getByText("クリックでその時点から復元")).toBeInTheDocument();
  });

  it("shows no chart for a session of duration 0 and keeps the stats loading after a failure", async () => {
    idleRecorderBridge().handle("get_session_stats", () => stats({ duration_ms: 0 }));
    await renderDetail();
    expect(screen.queryByRole("img", { name: "コメント数の推移" })).toBeNull();

    const failing = idleRecorderBridge().handle("get_session_facets", () => {
      throw "DB オープン失敗: locked";
    });
    const p = await renderDetail();
    expect(p.onError).toHaveBeenCalledWith("DB オープン失敗: locked");
    expect(failing.argsOf("get_session_histogram")).toEqual([]);
    await userEvent.click(screen.getAllByRole("tab", { name: "統計" })[1]);
    expect(screen.getAllByText("読み込み中…").length).toBeGreaterThan(0);
  });

  it("drops the overview answers that arrive after the view has gone", async () => {
    const facets = deferred<unknown>();
    const bridge = idleRecorderBridge().handle("get_session_facets", () => facets.promise);
    const p = props();
    const view = render(<SessionDetailView {...p} />);
    view.unmount();
    await act(async () => facets.resolve({ services: [], senders: [] }));
    expect(bridge.argsOf("get_session_histogram")).toEqual([]);
  });

  it("keeps only the answer of the newest comment request", async () => {
    const first = deferred<CommentPage>();
    const second = deferred<CommentPage>();
    const answers = [first, second];
    const bridge = idleRecorderBridge()
      .handle("get_session_comments", () => answers.shift()!.promise)
      .handle("get_session_facets", () => ({
        services: [
          { service: "youtube", count: 2 },
          { service: "twitch", count: 1 },
        ],
        senders: [],
      }));
    await renderDetail();
    fireEvent.change(screen.getByRole("combobox", { name: "サービス" }), { target: { value: "twitch" } });
    expect(bridge.argsOf("get_session_comments")[1]).toMatchObject({ service: "twitch", offset: 0 });
    await act(async () => second.resolve({ total: 1, rows: [comment(2, { body: "新しい答え" })] }));
    await act(async () => first.resolve({ total: 1, rows: [comment(1, { body: "古い答え" })] }));
    expect(screen.getByText("新しい答え")).toBeInTheDocument();
    expect(screen.queryByText("古い答え")).toBeNull();
  });
});

describe("SessionDetailView comments", () => {
  it("pages 101 comments: no pager at 100, and from 101 to 101 on the second page", async () => {
    const bridge = idleRecorderBridge().handle("get_session_comments", (a) => pageOf(100, a.offset as number));
    await renderDetail();
    expect(screen.queryByRole("button", { name: "次へ →" })).toBeNull();
    bridge.handle("get_session_comments", (a) => pageOf(101, a.offset as number));
    cleanup();
    await act(async () => {
      render(<SessionDetailView {...props({ target: { ...TARGET, path: "/logs/other.plxsession" } })} />);
    });
    const pager = () => screen.getByText(/\/ 101コメ$/);
    expect(pager()).toHaveTextContent("1–100 / 101コメ");
    expect(screen.getByRole("button", { name: "← 前へ" })).toBeDisabled();
    await userEvent.click(screen.getByRole("button", { name: "次へ →" }));
    await waitFor(() => expect(pager()).toHaveTextContent("101–101 / 101コメ"));
    expect(screen.getByRole("button", { name: "次へ →" })).toBeDisabled();
    expect(bridge.argsOf("get_session_comments").at(-1)).toEqual({
      path: "/logs/other.plxsession",
      offset: 100,
      limit: 100,
      query: null,
      service: null,
      senderId: null,
    });
  });

  it("applies the keyword 300 ms after the last keystroke, from page 1, together with a service change", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = idleRecorderBridge()
      .handle("get_session_comments", (a) => pageOf(1000, a.offset as number))
      .handle("get_session_facets", () => ({
        services: [
          { service: "youtube", count: 900 },
          { service: "", count: 100 },
        ],
        senders: [],
      }));
    await renderDetail({ initialQuery: "初期" });
    expect(bridge.argsOf("get_session_comments")[0]).toMatchObject({ query: "初期", offset: 0 });
    await userEvent.setup({ advanceTimers: vi.advanceTimersByTime }).click(screen.getByRole("button", { name: "次へ →" }));
    const box = screen.getByPlaceholderText("キーワード検索（本文・投稿者名）");
    fireEvent.change(box, { target: { value: "ab" } });
    act(() => vi.advanceTimersByTime(200));
    fireEvent.change(box, { target: { value: "abc" } });
    act(() => vi.advanceTimersByTime(299));
    const beforeDebounce = bridge.argsOf("get_session_comments").length;
    expect(bridge.argsOf("get_session_comments").map((a) => a.query)).not.toContain("abc");
    fireEvent.change(screen.getByRole("combobox", { name: "サービス" }), { target: { value: "youtube" } });
    await act(async () => vi.advanceTimersByTime(1));
    const sent = bridge.argsOf("get_session_comments");
    expect(sent.length).toBe(beforeDebounce + 2);
    expect(sent.at(-1)).toMatchObject({ query: "abc", service: "youtube", offset: 0 });
    expect(screen.getByRole("option", { name: "(不明) (100)" })).toHaveValue("");
  });

  it("filters by a clicked sender from page 1, names them from the facets or by id, and clears the filter", async () => {
    const bridge = idleRecorderBridge()
      .handle("get_session_comments", (a) => pageOf(301, a.offset as number))
      .handle("get_session_facets", () => ({ services: [], senders: [{ sender_id: "u2", sender_name: "花子", count: 3 }] }));
    await renderDetail();
    await userEvent.click(screen.getByRole("button", { name: "次へ →" }));
    await userEvent.click(screen.getByRole("button", { name: "次へ →" }));
    await userEvent.click(screen.getByRole("button", { name: "user202" }));
    expect(bridge.argsOf("get_session_comments").at(-1)).toMatchObject({ senderId: "u202", offset: 0 });
    expect(screen.getByText(wholeText("投稿者で絞り込み中: u202"))).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "user2" }));
    expect(screen.getByText(wholeText("投稿者で絞り込み中: 花子"))).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "解除 ✕" }));
    expect(bridge.argsOf("get_session_comments").at(-1)).toMatchObject({ senderId: null });
  });

  it("renders recorded text as text and names a nameless sender", async () => {
    idleRecorderBridge().handle("get_session_comments", () => ({
      total: 1,
      rows: [comment(1, { sender_name: "", body: "<img src=x onerror=alert(1)>", service: "" })],
    }));
    await renderDetail();
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeInTheDocument();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByRole("button", { name: "(名無し)" })).toBeInTheDocument();
  });

  it("jumps from a comment's time and its ▶, and locks both without the link", async () => {
    idleRecorderBridge()
      .handle("get_session_comments", () => ({ total: 1, rows: [comment(1, { offset_ms: 65_000 })] }))
      .handle("get_session_stats", () => stats({ duration_ms: 100_000 }))
      .handle("get_session_histogram", () => [{ start_ms: 60_000, count: 1 }]);
    const p = await renderDetail();
    await userEvent.click(screen.getByRole("button", { name: "01:05" }));
    await userEvent.click(screen.getByRole("button", { name: "▶" }));
    await userEvent.click(screen.getByRole("button", { name: "▶ 復元開始" }));
    expect(p.onJump).toHaveBeenNthCalledWith(1, 65_000);
    expect(p.onJump).toHaveBeenNthCalledWith(2, 65_000);
    expect(p.onJump).toHaveBeenNthCalledWith(3, 0);

    cleanup();
    const q = await renderDetail({ canReplay: false });
    const second = screen;
    expect(second.getByRole("button", { name: "01:05" })).toBeDisabled();
    expect(second.getByRole("button", { name: "01:05" })).toHaveAttribute("title", "PLX に接続すると復元できます");
    expect(second.queryByRole("button", { name: "▶" })).toBeNull();
    expect(second.getByRole("button", { name: "▶ 復元開始" })).toBeDisabled();
    expect(second.getByText("PLX に接続すると復元できます")).toBeInTheDocument();
    expect(second.getByText("コメント数の推移")).toBeInTheDocument();
    await userEvent.click(second.getAllByTestId("chart-bar")[1]);
    expect(q.onJump).not.toHaveBeenCalled();
  });
});

describe("SessionDetailView header", () => {
  const RUNNING: ReplayProgress = { current_ms: 1000, total_ms: 60_000, is_paused: false, speed: 1 };

  it("shows the replay controls only while this session replays", async () => {
    idleRecorderBridge();
    await renderDetail({ progress: RUNNING, activeReplayPath: "/logs/other.plxsession" });
    expect(screen.getByRole("button", { name: "▶ 復元開始" })).toBeInTheDocument();
    expect(screen.queryByRole("slider")).toBeNull();
  });

  it("shows the start line and one line per connection", async () => {
    idleRecorderBridge();
    await renderDetail({
      progress: RUNNING,
      activeReplayPath: TARGET.path,
      session: session({
        connections: [
          { connection_id: "a", name: "配信A", site_name: "youtube", broadcaster_name: "Bob" },
          { connection_id: "b", name: "", site_name: null, broadcaster_name: null },
        ],
      }),
    });
    expect(screen.getByRole("slider")).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "▶ 復元開始" })).toBeNull();
    expect(screen.getByText("01/05 09:03〜")).toBeInTheDocument();
    expect(screen.getByText(wholeText("配信A [youtube] 配信者: Bob"))).toBeInTheDocument();
  });

  it("renames with the trimmed title on Enter and restores the label on Escape", async () => {
    idleRecorderBridge();
    const p = await renderDetail();
    expect(screen.getByRole("heading", { name: "朝配信" })).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "✎" }));
    const input = screen.getByPlaceholderText(TARGET.name);
    expect(input).toHaveFocus();
    await userEvent.clear(input);
    await userEvent.type(input, "  夜配信 {Enter}");
    expect(p.onRename).toHaveBeenCalledWith("夜配信");
    await userEvent.click(screen.getByRole("button", { name: "✎" }));
    await userEvent.type(screen.getByPlaceholderText(TARGET.name), "x{Escape}");
    expect(p.onRename).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("heading", { name: "朝配信" })).toBeInTheDocument();
  });
});
