import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../testing/records";
import type { ReplayProgress } from "../types";
import { useReplayJump } from "./useReplayJump";

const RUNNING: ReplayProgress = { current_ms: 5000, total_ms: 60_000, is_paused: false, speed: 1 };

function setup(progress: ReplayProgress | null, activePath: string | null) {
  const bridge = installBridge();
  const setActive = vi.fn();
  const setError = vi.fn();
  const { result } = renderHook(() => useReplayJump(progress, activePath, setActive, setError));
  return { bridge, setActive, setError, jump: result.current };
}

describe("useReplayJump", () => {
  it("seeks within the session being replayed", async () => {
    const { bridge, setActive, setError, jump } = setup(RUNNING, "/logs/a.plxsession");
    await act(() => jump("/logs/a.plxsession", 1500.7));
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([["seek_replay", { offsetMs: 1500 }]]);
    expect(setActive).not.toHaveBeenCalled();
    expect(setError).toHaveBeenCalledWith(null);
  });

  it("stops a replay of another session before it starts this one", async () => {
    const { bridge, setActive, jump } = setup(RUNNING, "/logs/b.plxsession");
    await act(() => jump("/logs/a.plxsession", 30_000));
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["stop_replay", {}],
      ["start_replay", { path: "/logs/a.plxsession", startOffsetMs: 30_000 }],
    ]);
    expect(setActive).toHaveBeenCalledWith("/logs/a.plxsession");
  });

  it.each([
    [-20, 0],
    [-0.5, 0],
    [999.99, 999],
  ])("starts without a running replay at offset %d as %d", async (offset, sent) => {
    const { bridge, jump } = setup(null, "/logs/a.plxsession");
    await act(() => jump("/logs/a.plxsession", offset));
    expect(bridge.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["start_replay", { path: "/logs/a.plxsession", startOffsetMs: sent }],
    ]);
  });

  it("shows a failed stop and skips the start", async () => {
    const { bridge, setActive, setError, jump } = setup(RUNNING, "/logs/b.plxsession");
    bridge.handle("stop_replay", () => {
      throw "停止失敗";
    });
    await act(() => jump("/logs/a.plxsession", 0));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["stop_replay"]);
    expect(setActive).not.toHaveBeenCalled();
    expect(setError).toHaveBeenCalledWith("停止失敗");
  });
});
