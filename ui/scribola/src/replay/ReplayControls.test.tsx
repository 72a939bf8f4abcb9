import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../testing/records";
import type { ReplayProgress } from "../types";
import { ReplayControls } from "./ReplayControls";

const PROGRESS: ReplayProgress = { current_ms: 3_723_000, total_ms: 7_200_000, is_paused: false, speed: 1 };

function renderControls(progress: Partial<ReplayProgress> = {}, speed = 1) {
  const bridge = installBridge();
  const onSpeedChange = vi.fn();
  const onError = vi.fn();
  const view = render(
    <ReplayControls progress={{ ...PROGRESS, ...progress }} speed={speed} onSpeedChange={onSpeedChange} onError={onError} />,
  );
  const rerender = (next: Partial<ReplayProgress>) =>
    view.rerender(
      <ReplayControls progress={{ ...PROGRESS, ...next }} speed={speed} onSpeedChange={onSpeedChange} onError={onError} />,
    );
  return { bridge, onSpeedChange, onError, rerender };
}

const selectedSpeeds = () =>
  screen
    .queryAllByRole("button", { pressed: true })
    .map((b) => b.textContent)
    .filter((t) => t?.endsWith("x"));

describe("ReplayControls display", () => {
  it.each([
    [true, "一時停止中", "▶ 再開"],
    [false, "復元中", "⏸ 一時停止"],
  ])("paused %s reads %s with %s", (paused, state, button) => {
    renderControls({ is_paused: paused });
    expect(screen.getByText(state)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: button })).toBeInTheDocument();
  });

  it("shows the position and the total, and a slider over the session", () => {
    renderControls({ current_ms: 59_999, total_ms: 0 });
    expect(screen.getByTestId("replay-position")).toHaveTextContent("00:59");
    expect(screen.getByTestId("replay-total")).toHaveTextContent("00:00");
    expect(screen.getByRole("slider")).toHaveAttribute("max", "0");
  });

  it.each([
    [1, ["1x"]],
    [0.5, ["0.5x"]],
    [3, []],
  ])("speed %d selects %j", (speed, selected) => {
    renderControls({}, speed);
    expect(selectedSpeeds()).toEqual(selected);
  });
});

describe("ReplayControls actions", () => {
  it("moves the selection before it sends the speed, and clears or shows the error", async () => {
    const { bridge, onSpeedChange, onError } = renderControls();
    await userEvent.click(screen.getByRole("button", { name: "2x" }));
    expect(onSpeedChange).toHaveBeenCalledWith(2);
    expect(bridge.argsOf("set_replay_speed")).toEqual([{ speed: 2 }]);
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith(null));
    bridge.handle("set_replay_speed", () => {
      throw "リプレイ中ではありません";
    });
    await userEvent.click(screen.getByRole("button", { name: "4x" }));
    expect(onSpeedChange).toHaveBeenLastCalledWith(4);
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith("リプレイ中ではありません"));
  });

  it.each([
    ["⏸ 一時停止", "toggle_replay_pause"],
    ["■ 停止", "stop_replay"],
  ])("%s sends %s and clears the error bar", async (label, cmd) => {
    const { bridge, onError } = renderControls();
    await userEvent.click(screen.getByRole("button", { name: label }));
    expect(bridge.argsOf(cmd)).toEqual([{}]);
    await waitFor(() => expect(onError).toHaveBeenCalledWith(null));
  });

  it("follows a drag without seeking and seeks once the pointer is released", async () => {
    const { bridge, onError, rerender } = renderControls();
    const slider = screen.getByRole("slider");
    fireEvent.change(slider, { target: { value: "60000" } });
    expect(screen.getByTestId("replay-position")).toHaveTextContent("01:00");
    rerender({ current_ms: 4_000_000 });
    expect(screen.getByTestId("replay-position")).toHaveTextContent("01:00");
    expect(bridge.calls).toEqual([]);

    fireEvent.pointerUp(slider);
    expect(bridge.argsOf("seek_replay")).toEqual([{ offsetMs: 60_000 }]);
    expect(screen.getByTestId("replay-position")).toHaveTextContent("01:06:40");
    await waitFor(() => expect(bridge.calls).toHaveLength(1));
    expect(onError).not.toHaveBeenCalled();
  });

  it("shows a failed seek", async () => {
    const { bridge, onError } = renderControls();
    bridge.handle("seek_replay", () => {
      throw "リプレイ中ではありません";
    });
    fireEvent.pointerUp(screen.getByRole("slider"));
    await waitFor(() => expect(onError).toHaveBeenCalledWith("リプレイ中ではありません"));
  });
});
