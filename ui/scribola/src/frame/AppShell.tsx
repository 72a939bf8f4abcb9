// The page's frame: header with the host link, tab bar, the current tab's
// screen, the success notice and the error bar. It keeps the link state, the
// recorder status and the replay progress and hands them to the tabs.
import { useCallback, useEffect, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { CMD } from "../commands";
import type { HostLinkStatus, RecorderStatus, ReplayProgress, Selection, SessionTarget } from "../types";
import { RecordTab } from "../record/RecordTab";
import { SessionListView } from "../sessions/SessionListView";
import { SessionSearchTab } from "../search/SessionSearchTab";
import { Header } from "./Header";
import { ErrorBar, SuccessNotice } from "./Notices";
import { TabBar } from "./TabBar";
import type { TabId } from "./tabs";
import { INITIAL_RECORDER_STATUS } from "./initialStatus";
import { useFrameEvents } from "./useFrameEvents";
import { useReplayJump } from "./useReplayJump";

const SUCCESS_MS = 3000;

export function AppShell() {
  const [linkStatus, setLinkStatus] = useState<HostLinkStatus>("disconnected");
  const [recorderStatus, setRecorderStatus] = useState<RecorderStatus>(INITIAL_RECORDER_STATUS);
  const [error, setError] = useState<string | null>(null);
  // Each notice is its own entry, so the same text shown again restarts the timer.
  const [success, setSuccessEntry] = useState<{ text: string } | null>(null);
  const [progress, setProgress] = useState<ReplayProgress | null>(null);
  const [speed, setSpeed] = useState(1);
  const [activeReplayPath, setActiveReplayPath] = useState<string | null>(null);
  const [tab, setTab] = useState<TabId>("record");
  const [selection, setSelection] = useState<Selection | null>(null);

  useFrameEvents({ setLinkStatus, setRecorderStatus, setProgress, setSpeed, setError });

  const setSuccess = useCallback((text: string | null) => setSuccessEntry(text ? { text } : null), []);
  useEffect(() => {
    if (success === null) return;
    const timer = setTimeout(() => setSuccessEntry(null), SUCCESS_MS);
    return () => clearTimeout(timer);
  }, [success]);

  const onStatusChange = useCallback(
    (fields: Partial<RecorderStatus>) => setRecorderStatus((s) => ({ ...s, ...fields })),
    [],
  );
  const onJump = useReplayJump(progress, activeReplayPath, setActiveReplayPath, setError);
  const openViewer = useCallback((target: SessionTarget | null, query?: string) => {
    setSelection(target === null ? null : { target, query: query ?? "" });
    setTab("sessions");
  }, []);

  const linkCommand = (cmd: string) => {
    invoke(cmd).then(
      () => setError(null),
      (e: unknown) => setError(errorText(e)),
    );
  };

  const connected = linkStatus === "connected";
  return (
    <div className="flex h-screen flex-col bg-gray-100 text-sm text-gray-800 select-none">
      <Header
        status={linkStatus}
        onConnect={() => linkCommand(CMD.connectToPlx)}
        onDisconnect={() => linkCommand(CMD.disconnectFromPlx)}
      />
      <TabBar current={tab} recording={recorderStatus.is_recording} replaying={progress !== null} onSelect={setTab} />
      <main className="min-h-0 flex-1 overflow-y-auto">
        {tab === "record" && (
          <RecordTab status={recorderStatus} canRecord={connected} onStatusChange={onStatusChange} onError={setError} />
        )}
        {tab === "sessions" && (
          <SessionListView
            canReplay={connected}
            progress={progress}
            speed={speed}
            activeReplayPath={activeReplayPath}
            onSpeedChange={setSpeed}
            onJump={onJump}
            selected={selection}
            onSelect={openViewer}
            onError={setError}
            onSuccess={setSuccess}
          />
        )}
        {tab === "search" && <SessionSearchTab connected={connected} onOpenViewer={openViewer} onError={setError} />}
      </main>
      {success && <SuccessNotice text={success.text} />}
      {error && <ErrorBar text={error} onClose={() => setError(null)} />}
    </div>
  );
}
