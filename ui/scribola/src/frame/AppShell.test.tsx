import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { idleRecorderBridge, session } from "../testing/records";
import { AppShell } from "./AppShell";

afterEach(() => {
  vi.useRealTimers();
});

async function renderShell() {
  // Lets the first calls answer before the test looks.
  await act(async () => {
    render(<AppShell />);
  });
}

function header() {
  return within(screen.getByRole("banner"));
}

describe("AppShell header", () => {
  it("starts unconnected with the reconnect note and the connect button", async () => {
    idleRecorderBridge();
    await renderShell();
    expect(header().getByText("未接続")).toBeInTheDocument();
    expect(header().getByText("（自動再接続中）")).toBeInTheDocument();
    expect(header().getByRole("button", { name: "今すぐ接続" })).toBeInTheDocument();
  });

  it.each([
    ["connected", "PLX 接続済み", "切断", false],
    ["connecting", "接続中…", null, false],
    ["disconnected", "未接続", "今すぐ接続", true],
  ])("follows connection-status %s", async (status, label, button, note) => {
    const bridge = idleRecorderBridge();
    await renderShell();
    await waitFor(() => expect(bridge.listenedEvents()).toContain("connection-status"));
    act(() => bridge.emit("connection-status", status));
    expect(header().getByText(label)).toBeInTheDocument();
    expect(header().queryByText("（自動再接続中）") !== null).toBe(note);
    const buttons = header().queryAllByRole("button").map((b) => b.textContent);
    expect(buttons).toEqual(button ? [button] : []);
  });

  it("takes the link state from get_connection_status at start", async () => {
    idleRecorderBridge().handle("get_connection_status", () => "connected");
    await renderShell();
    expect(await header().findByText("PLX 接続済み")).toBeInTheDocument();
  });

  it("shows a failed connect in the error bar, clears it on success and leaves the state to the events", async () => {
    const bridge = idleRecorderBridge();
    bridge.handle("connect_to_plx", () => {
      throw "すでに接続中または接続済みです";
    });
    await renderShell();
    await userEvent.click(header().getByRole("button", { name: "今すぐ接続" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("すでに接続中または接続済みです");
    bridge.handle("connect_to_plx", () => null);
    await userEvent.click(header().getByRole("button", { name: "今すぐ接続" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(header().getByText("未接続")).toBeInTheDocument();
  });

  it("calls disconnect_from_plx from 切断", async () => {
    const bridge = idleRecorderBridge().handle("get_connection_status", () => "connected");
    await renderShell();
    await userEvent.click(await header().findByRole("button", { name: "切断" }));
    expect(bridge.argsOf("disconnect_from_plx")).toHaveLength(1);
  });
});

describe("AppShell notices and events", () => {
  it("shows backend-error until it is closed, and logs backend-info only", async () => {
    const bridge = idleRecorderBridge();
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderShell();
    await waitFor(() => expect(bridge.listenedEvents()).toContain("backend-error"));
    act(() => bridge.emit("backend-info", "PLX との接続が切断されました。（1秒後に再試行）"));
    expect(info).toHaveBeenCalledWith("[scribola]", "PLX との接続が切断されました。（1秒後に再試行）");
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => bridge.emit("backend-error", "PLX への接続に失敗: refused"));
    expect(error).toHaveBeenCalledWith("[scribola]", "PLX への接続に失敗: refused");
    expect(screen.getByRole("alert")).toHaveTextContent("⚠PLX への接続に失敗: refused");
    await userEvent.click(screen.getByRole("button", { name: "閉じる" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("marks the record tab while recording and the sessions tab while a replay runs", async () => {
    const bridge = idleRecorderBridge();
    await renderShell();
    await waitFor(() => expect(bridge.listenedEvents()).toContain("replay-progress"));
    expect(screen.queryByTestId("tab-dot-record")).toBeNull();
    act(() => {
      bridge.emit("recorder-status", {
        is_recording: true,
        mode: "manual",
        comment_count: 5,
        path: "/logs/a.plxsession",
        elapsed_ms: 1000,
        save_images: false,
      });
      bridge.emit("replay-progress", { current_ms: 0, total_ms: 1000, is_paused: false, speed: 2 });
    });
    expect(screen.getByTestId("tab-dot-record")).toBeInTheDocument();
    expect(screen.getByTestId("tab-dot-sessions")).toBeInTheDocument();
    act(() => bridge.emit("replay-progress", null));
    expect(screen.queryByTestId("tab-dot-sessions")).toBeNull();
  });

  it("keeps the success notice for 3000 ms after the latest text", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = idleRecorderBridge()
      .handle("list_sessions", () => [session({ label: "配信" })])
      .handle("export_session", (a) => `/logs/x.${a.format}`);
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    await renderShell();
    await user.click(screen.getByRole("tab", { name: "コメントログ" }));
    await user.click(await screen.findByRole("button", { name: /配信/ }));
    const exportAs = async (entry: string) => {
      await user.click(screen.getByRole("button", { name: "⬇ エクスポート" }));
      await user.click(screen.getByRole("menuitem", { name: entry }));
    };
    await exportAs("JSON");
    expect(await screen.findByRole("status")).toHaveTextContent("✓保存しました: /logs/x.json");
    act(() => vi.advanceTimersByTime(2000));
    await exportAs("HTML ログ");
    expect(await screen.findByRole("status")).toHaveTextContent("保存しました: /logs/x.html");
    act(() => vi.advanceTimersByTime(2500));
    expect(screen.getByRole("status")).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(600));
    expect(screen.queryByRole("status")).toBeNull();
    expect(bridge.argsOf("export_session")).toHaveLength(2);
  });

  it("opens a search result in the sessions tab, already filtered by the searched text", async () => {
    const bridge = idleRecorderBridge()
      .handle("get_connection_status", () => "connected")
      .handle("search_sessions", () => [
        { path: "/logs/s.plxsession", name: "s.plxsession", label: "検索先", started_at_ms: null, match_count: 1, matches: [] },
      ]);
    await renderShell();
    await userEvent.click(screen.getByRole("tab", { name: "検索" }));
    await userEvent.type(screen.getByPlaceholderText("キーワード（本文・投稿者名）"), "草{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: /1件ヒット/ }));
    expect(screen.getByRole("tab", { name: "コメントログ" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("heading", { name: "検索先" })).toBeInTheDocument();
    expect(screen.getByPlaceholderText("キーワード検索（本文・投稿者名）")).toHaveValue("草");
    expect(bridge.argsOf("get_session_comments")[0]).toMatchObject({ path: "/logs/s.plxsession", query: "草" });
  });
});
