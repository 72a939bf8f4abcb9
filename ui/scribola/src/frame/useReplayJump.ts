// Plays a session from a point: a seek within the session being replayed,
// otherwise a stop of any running replay and a fresh start.
import { useCallback, useRef } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import type { ReplayProgress } from "../types";

export function useReplayJump(
  progress: ReplayProgress | null,
  activeReplayPath: string | null,
  setActiveReplayPath: (path: string) => void,
  setError: (text: string | null) => void,
): (path: string, offsetMs: number) => Promise<void> {
  // Read at call time, so a jump sees the progress of the moment it is made.
  const latest = useRef({ progress, activeReplayPath });
  latest.current = { progress, activeReplayPath };

  return useCallback(
    async (path: string, offsetMs: number) => {
      const n = Math.max(0, Math.floor(offsetMs));
      const { progress: running, activeReplayPath: active } = latest.current;
      try {
        if (running !== null && path === active) {
          await invoke(CMD.seekReplay, { offsetMs: n });
        } else {
          if (running !== null) await invoke(CMD.stopReplay);
          await invoke(CMD.startReplay, { path, startOffsetMs: n });
          setActiveReplayPath(path);
        }
        setError(null);
      } catch (e) {
        setError(errorText(e));
      }
    },
    [setActiveReplayPath, setError],
  );
}
