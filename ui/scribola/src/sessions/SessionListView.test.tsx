import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { idleRecorderBridge, session, wholeText } from "../testing/records";
import type { Selection } from "../types";
import { EXPORT_FORMATS } from "./exportFormats";
import { VISIBLE_FIELDS_KEY } from "./listFields";
import { DELETE_CONFIRMATION, SessionListView } from "./SessionListView";

const START = new Date(2026, 0, 5, 9, 3).getTime();
const A = session({
  name: "20260105-090300.plxsession",
  path: "/logs/20260105-090300.plxsession",
  label: "",
  started_at_ms: START,
  ended_at_ms: START + 125_000,
  comment_count: 12_345,
  connections: [{ connection_id: "c1", name: "配信A", site_name: null, broadcaster_name: "Bob" }],
});
const B = session({ name: "20260104-200000.plxsession", path: "/logs/20260104-200000.plxsession", label: "夜配信" });

type Props = Parameters<typeof SessionListView>[0];

async function renderList(over: Partial<Props> = {}) {
  const p: Props = {
    canReplay: true,
    progress: null,
    speed: 1,
    activeReplayPath: null,
    onSpeedChange: vi.fn(),
    onJump: vi.fn(),
    selected: null,
    onSelect: vi.fn(),
    onError: vi.fn(),
    onSuccess: vi.fn(),
    ...over,
  };
  const view = await act(async () => render(<SessionListView {...p} />));
  return { ...p, rerender: (next: Partial<Props>) => view.rerender(<SessionListView {...p} {...next} />) };
}

const selectionOf = (target = A, query = ""): Selection => ({ target, query });

beforeEach(() => window.localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("SessionListView list", () => {
  it("reads before the logs folder is known as empty and loads on logs-dir-ready", async () => {
    const bridge = idleRecorderBridge();
    const p = await renderList();
    expect(screen.getByText("保存されたコメントログはありません")).toBeInTheDocument();
    expect(screen.getByText("左の一覧からコメントログを選択してください")).toBeInTheDocument();
    bridge.handle("list_sessions", () => [A, B]);
    await act(async () => bridge.emit("logs-dir-ready", null));
    const items = screen.getAllByTitle("クリックで詳細を見る");
    expect(items.map((i) => i.firstElementChild?.textContent)).toEqual([A.name, "夜配信"]);
    expect(items[0]).toHaveTextContent("01/05 09:03〜 ｜ 長さ 02:05 ｜ 12,345コメ");
    expect(items[1]).toHaveTextContent("—〜 ｜ 0コメ");
    expect(p.onError).toHaveBeenLastCalledWith(null);
    await userEvent.click(items[1]);
    expect(p.onSelect).toHaveBeenCalledWith(B, "");
  });

  it("keeps the list on a failed load and shows the error", async () => {
    const bridge = idleRecorderBridge().handle("list_sessions", () => [A]);
    const p = await renderList();
    bridge.handle("list_sessions", () => {
      throw "ディレクトリ読み取り失敗: denied";
    });
    await userEvent.click(screen.getByRole("button", { name: "更新" }));
    await waitFor(() => expect(p.onError).toHaveBeenLastCalledWith("ディレクトリ読み取り失敗: denied"));
    expect(screen.getAllByTitle("クリックで詳細を見る")).toHaveLength(1);
  });

  it("takes the defaults for stored {} and stores the fields the user ticks, in the order they came", async () => {
    window.localStorage.setItem(VISIBLE_FIELDS_KEY, "{}");
    idleRecorderBridge().handle("list_sessions", () => [A]);
    await renderList();
    expect(window.localStorage.getItem(VISIBLE_FIELDS_KEY)).toBe('["started_at","duration","comment_count"]');
    await userEvent.click(screen.getByRole("button", { name: "表示項目 ▾" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "長さ" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "配信者名" }));
    expect(window.localStorage.getItem(VISIBLE_FIELDS_KEY)).toBe('["started_at","comment_count","broadcaster_name"]');
    expect(screen.getByText(wholeText("配信者: Bob"))).toBeInTheDocument();
    await userEvent.click(document.body);
    expect(screen.queryByRole("checkbox", { name: "長さ" })).toBeNull();
  });

  it("cuts only the title and the connection lines; the summary line wraps so its count stays readable", async () => {
    window.localStorage.setItem(VISIBLE_FIELDS_KEY, '["started_at","duration","comment_count","connection_name"]');
    idleRecorderBridge().handle("list_sessions", () => [A]);
    await renderList();
    const [title, summary, connection] = Array.from(screen.getByTitle("クリックで詳細を見る").children);
    expect(title).toHaveClass("truncate");
    expect(summary).toHaveTextContent("12,345コメ");
    expect(summary).not.toHaveClass("truncate");
    expect(connection).toHaveTextContent("配信A");
    expect(connection).toHaveClass("truncate");
  });
});

describe("SessionListView actions", () => {
  it("offers the export formats in order, closes the menu and reports the written file", async () => {
    const bridge = idleRecorderBridge()
      .handle("list_sessions", () => [A])
      .handle("export_session", (a) => `/logs/20260105-090300.${a.format}`);
    const p = await renderList({ selected: selectionOf() });
    const open = () => userEvent.click(screen.getByRole("button", { name: "⬇ エクスポート" }));
    // The menu is the frame's state: the detail asks, the list shows it.
    await open();
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(EXPORT_FORMATS.map((f) => f.label));
    await userEvent.click(screen.getByRole("menuitem", { name: "SRT 字幕（動画編集用）" }));
    expect(screen.queryByRole("menu")).toBeNull();
    expect(bridge.argsOf("export_session")).toEqual([{ path: A.path, format: "srt" }]);
    await waitFor(() => expect(p.onSuccess).toHaveBeenCalledWith("保存しました: /logs/20260105-090300.srt"));

    await open();
    await userEvent.click(screen.getByRole("heading", { name: "コメントログ" }));
    expect(screen.queryByRole("menu")).toBeNull();
    bridge.handle("export_session", () => {
      throw "書き込み失敗";
    });
    await open();
    await userEvent.click(screen.getByRole("menuitem", { name: "JSON" }));
    await waitFor(() => expect(p.onError).toHaveBeenLastCalledWith("書き込み失敗"));
  });

  it("deletes only after confirmation, reloads the list and keeps the selection", async () => {
    const bridge = idleRecorderBridge().handle("list_sessions", () => [A, B]);
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const p = await renderList({ selected: selectionOf() });
    await userEvent.click(screen.getByRole("button", { name: "🗑 削除" }));
    expect(confirm).toHaveBeenCalledWith(DELETE_CONFIRMATION);
    expect(bridge.argsOf("delete_session")).toEqual([]);

    confirm.mockReturnValue(true);
    bridge.handle("list_sessions", () => [B]);
    await userEvent.click(screen.getByRole("button", { name: "🗑 削除" }));
    expect(bridge.argsOf("delete_session")).toEqual([{ path: A.path }]);
    await waitFor(() => expect(screen.getAllByTitle("クリックで詳細を見る")).toHaveLength(1));
    expect(p.onSelect).not.toHaveBeenCalled();
    expect(screen.getByRole("heading", { name: A.name })).toBeInTheDocument();

    bridge.handle("delete_session", () => {
      throw "録画中のセッションは削除できません";
    });
    await userEvent.click(screen.getByRole("button", { name: "🗑 削除" }));
    await waitFor(() => expect(p.onError).toHaveBeenLastCalledWith("録画中のセッションは削除できません"));
  });

  it.each([
    ["朝配信", "朝配信"],
    ["", null],
  ])("renames the selected session to %j, reloads and reselects it with label %j and its query", async (text, label) => {
    const bridge = idleRecorderBridge().handle("list_sessions", () => [A]);
    const p = await renderList({ selected: selectionOf(A, "草") });
    await userEvent.click(screen.getByRole("button", { name: "✎" }));
    const input = screen.getByPlaceholderText(A.name);
    await userEvent.clear(input);
    if (text) await userEvent.type(input, text);
    await userEvent.click(screen.getByRole("button", { name: "保存" }));
    expect(bridge.argsOf("rename_session")).toEqual([{ path: A.path, label: text }]);
    await waitFor(() => expect(p.onSelect).toHaveBeenCalledWith({ ...A, label }, "草"));
    expect(bridge.argsOf("list_sessions")).toHaveLength(2);
  });

  it("binds the detail's jump to the selected path", async () => {
    idleRecorderBridge().handle("list_sessions", () => [A]);
    const p = await renderList({ selected: selectionOf() });
    await userEvent.click(screen.getByRole("button", { name: "▶ 復元開始" }));
    expect(p.onJump).toHaveBeenCalledWith(A.path, 0);
  });
});
