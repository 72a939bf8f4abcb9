// Controls of a running replay: position and slider, speed, pause, stop. What
// it shows is the frame's latest progress; only a slider drag is its own.
import { useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import { formatElapsed } from "../format";
import type { ReplayProgress } from "../types";

export const REPLAY_SPEED_OPTIONS: readonly { label: string; value: number }[] = [
  { label: "0.5x", value: 0.5 },
  { label: "1x", value: 1 },
  { label: "2x", value: 2 },
  { label: "4x", value: 4 },
];

interface Props {
  progress: ReplayProgress;
  speed: number;
  onSpeedChange: (speed: number) => void;
  onError: (text: string | null) => void;
}

export function ReplayControls({ progress, speed, onSpeedChange, onError }: Props) {
  const [drag, setDrag] = useState<number | null>(null);
  const shown = drag ?? progress.current_ms;

  // A press clears the error bar on success; a seek leaves it as it is.
  const send = (cmd: string, args: object, clearOnSuccess: boolean) => {
    invoke(cmd, args).then(
      () => {
        if (clearOnSuccess) onError(null);
      },
      (e: unknown) => onError(errorText(e)),
    );
  };

  return (
    <div className="flex flex-col gap-1.5 rounded-lg border border-blue-100 bg-blue-50/50 p-2">
      <div className="flex items-center justify-between text-xs text-gray-500">
        <span className="font-mono" data-testid="replay-position">
          {formatElapsed(shown)}
        </span>
        <span className={`font-medium ${progress.is_paused ? "text-amber-600" : "text-blue-600"}`}>
          {progress.is_paused ? "一時停止中" : "復元中"}
        </span>
        <span className="font-mono" data-testid="replay-total">
          {formatElapsed(progress.total_ms)}
        </span>
      </div>
      <input
        type="range"
        aria-label="再生位置"
        className="w-full accent-blue-600"
        min={0}
        max={progress.total_ms}
        step={1}
        value={shown}
        onChange={(e) => setDrag(Number(e.target.value))}
        onPointerUp={(e) => {
          const value = Number(e.currentTarget.value);
          setDrag(null);
          send(CMD.seekReplay, { offsetMs: value }, false);
        }}
      />
      <div className="flex gap-1">
        {REPLAY_SPEED_OPTIONS.map((o) => (
          <button
            key={o.label}
            type="button"
            aria-pressed={o.value === speed}
            className={`flex-1 rounded py-1 text-xs ${
              o.value === speed ? "bg-blue-600 font-semibold text-white" : "bg-gray-100 text-gray-600 hover:bg-gray-200"
            }`}
            onClick={() => {
              onSpeedChange(o.value);
              send(CMD.setReplaySpeed, { speed: o.value }, true);
            }}
          >
            {o.label}
          </button>
        ))}
        <button
          type="button"
          className="rounded bg-blue-600 px-2 py-1 text-xs text-white hover:bg-blue-500"
          onClick={() => send(CMD.toggleReplayPause, {}, true)}
        >
          {progress.is_paused ? "▶ 再開" : "⏸ 一時停止"}
        </button>
        <button
          type="button"
          className="rounded bg-gray-700 px-2 py-1 text-xs text-white hover:bg-gray-600"
          onClick={() => send(CMD.stopReplay, {}, true)}
        >
          ■ 停止
        </button>
      </div>
    </div>
  );
}
