// The record tab: recording settings (mode, images, connections) and the
// recording controls. The recorder status comes from the frame.
import { useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import { formatCount, formatElapsed } from "../format";
import { RecordedText } from "../RecordedText";
import type { RecordMode, RecorderStatus } from "../types";
import { useConnectionsList } from "./useConnectionsList";

interface Props {
  status: RecorderStatus;
  canRecord: boolean;
  onStatusChange: (fields: Partial<RecorderStatus>) => void;
  onError: (text: string | null) => void;
}

const MODES: readonly { mode: RecordMode; label: string }[] = [
  { mode: "manual", label: "手動" },
  { mode: "all", label: "全コメント" },
];

export function RecordTab({ status, canRecord, onStatusChange, onError }: Props) {
  const [label, setLabel] = useState("");
  const { connections, excluded, markExcluded } = useConnectionsList();

  const run = (cmd: string, args: object, onSuccess?: () => void) => {
    invoke(cmd, args).then(
      () => {
        onSuccess?.();
        onError(null);
      },
      (e: unknown) => onError(errorText(e)),
    );
  };

  const manual = status.mode === "manual";
  const startDisabled = !manual || !canRecord;
  return (
    <div className="flex flex-col gap-3 p-3">
      <section className="rounded-lg border border-gray-200 bg-white p-3">
        <h2 className="mb-2 text-xs font-semibold text-gray-500">保存設定</h2>
        <div className="flex overflow-hidden rounded border border-gray-300">
          {MODES.map(({ mode, label: text }) => (
            <button
              key={mode}
              type="button"
              aria-pressed={status.mode === mode}
              className={`flex-1 py-1.5 ${
                status.mode === mode ? "bg-blue-600 font-bold text-white" : "text-gray-500 hover:bg-gray-100"
              }`}
              onClick={() => run(CMD.setRecordMode, { mode }, () => onStatusChange({ mode }))}
            >
              {text}
            </button>
          ))}
        </div>
        <p className="mt-1.5 text-xs text-gray-500">
          {manual ? "「保存開始」を押したときだけコメントを保存します。" : "PLX 接続中のコメントをすべて自動保存します。"}
        </p>
        <label
          className={`mt-3 flex items-start gap-2 ${status.is_recording ? "pointer-events-none opacity-40" : ""}`}
        >
          <input
            type="checkbox"
            className="mt-0.5"
            checked={status.save_images}
            disabled={status.is_recording}
            onChange={(e) => run(CMD.setSaveImages, { enabled: e.target.checked })}
          />
          <span>
            画像も保存する<span className="text-xs text-gray-500">（アイコン・スタンプ）</span>
            <span className="block text-xs text-amber-600">有効にするとファイルサイズが大きくなります</span>
          </span>
        </label>
        {connections.length > 0 && (
          <div className="mt-3">
            <h3 className="mb-1 text-xs font-semibold text-gray-500">接続ごとの保存</h3>
            <ul className="flex flex-col gap-1">
              {connections.map((c) => {
                const isExcluded = excluded.has(c.connection_id);
                return (
                  <li key={c.connection_id}>
                    <label className="flex min-w-0 items-center gap-2">
                      <input
                        type="checkbox"
                        checked={!isExcluded}
                        onChange={(e) => {
                          const exclude = !e.target.checked;
                          run(CMD.setConnectionExcluded, { connectionId: c.connection_id, excluded: exclude }, () =>
                            markExcluded(c.connection_id, exclude),
                          );
                        }}
                      />
                      <RecordedText
                        className={`truncate ${isExcluded ? "text-gray-400 line-through" : "text-gray-700"}`}
                        text={c.name}
                      />
                      {isExcluded && <span className="shrink-0 text-xs text-amber-600">除外</span>}
                    </label>
                  </li>
                );
              })}
            </ul>
          </div>
        )}
      </section>

      <section className="rounded-lg border border-gray-200 bg-white p-3">
        <h2 className="mb-2 text-xs font-semibold text-gray-500">保存</h2>
        {status.is_recording ? (
          <div className="flex flex-col gap-3">
            <div className="flex items-center gap-2 rounded bg-red-50 px-3 py-2">
              <span className="h-2 w-2 animate-pulse rounded-full bg-red-500" />
              <span className="text-red-800">保存中</span>
              {status.elapsed_ms !== null && (
                <span className="ml-auto font-mono font-bold text-red-600 tabular-nums">
                  {formatElapsed(status.elapsed_ms)}
                </span>
              )}
            </div>
            <div className="text-center">
              <span className="text-2xl font-bold tabular-nums">{formatCount(status.comment_count)}</span>
              <span className="ml-1 text-gray-600">コメント</span>
            </div>
            <button
              type="button"
              className="w-full rounded bg-gray-800 py-2 text-white hover:bg-gray-700"
              onClick={() => run(CMD.stopRecording, {})}
            >
              ■ 保存停止
            </button>
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            {manual && (
              <input
                type="text"
                className="rounded border border-gray-300 px-2 py-1.5 select-text"
                placeholder="ラベル（任意）"
                value={label}
                onChange={(e) => setLabel(e.target.value)}
              />
            )}
            <button
              type="button"
              disabled={startDisabled}
              className="flex w-full items-center justify-center gap-2 rounded bg-red-600 py-2 text-white hover:bg-red-500 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-red-600"
              onClick={() => run(CMD.startRecording, { label: label === "" ? null : label })}
            >
              <span className="h-2 w-2 rounded-full bg-white" />
              保存開始
            </button>
            {!manual && <p className="text-center text-xs text-gray-500">接続すると自動で保存が始まります</p>}
            {!canRecord && manual && <p className="text-center text-xs text-amber-600">PLX に接続してから保存できます</p>}
          </div>
        )}
      </section>
    </div>
  );
}
