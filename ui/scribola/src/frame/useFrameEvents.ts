// The frame's listeners and first calls: the link state, the recorder status,
// the replay progress and the link supervisor's notices.
import { useEffect } from "react";
import { invoke, listen } from "@plx/shared/native";
import { CMD, EVENT } from "../commands";
import type { HostLinkStatus, RecorderStatus, ReplayProgress } from "../types";

export interface FrameEventSinks {
  setLinkStatus: (status: HostLinkStatus) => void;
  setRecorderStatus: (status: RecorderStatus) => void;
  setProgress: (progress: ReplayProgress | null) => void;
  setSpeed: (speed: number) => void;
  setError: (text: string | null) => void;
}

export function useFrameEvents(sinks: FrameEventSinks): void {
  const { setLinkStatus, setRecorderStatus, setProgress, setSpeed, setError } = sinks;
  useEffect(() => {
    let live = true;
    const unlisten = [
      listen(EVENT.connectionStatus, (p) => setLinkStatus(p as HostLinkStatus)),
      listen(EVENT.recorderStatus, (p) => setRecorderStatus(p as RecorderStatus)),
      listen(EVENT.replayProgress, (p) => {
        const progress = (p ?? null) as ReplayProgress | null;
        setProgress(progress);
        if (progress !== null) setSpeed(progress.speed);
      }),
      listen(EVENT.backendError, (p) => {
        console.error("[scribola]", p);
        setError(String(p));
      }),
      listen(EVENT.backendInfo, (p) => {
        console.info("[scribola]", p);
      }),
    ];
    invoke<HostLinkStatus>(CMD.getConnectionStatus).then(
      (s) => {
        if (live) setLinkStatus(s);
      },
      (e: unknown) => console.error("[scribola] get_connection_status", e),
    );
    invoke<RecorderStatus>(CMD.getRecorderStatus).then(
      (s) => {
        if (live) setRecorderStatus(s);
      },
      (e: unknown) => console.error("[scribola] get_recorder_status", e),
    );
    return () => {
      live = false;
      for (const u of unlisten) u();
    };
  }, [setLinkStatus, setRecorderStatus, setProgress, setSpeed, setError]);
}
