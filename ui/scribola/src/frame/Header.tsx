import type { HostLinkStatus } from "../types";

interface Props {
  status: HostLinkStatus;
  onConnect: () => void;
  onDisconnect: () => void;
}

const LOOKS: Record<HostLinkStatus, { dot: string; label: string }> = {
  connected: { dot: "bg-emerald-500", label: "PLX 接続済み" },
  connecting: { dot: "bg-amber-400 animate-pulse", label: "接続中…" },
  disconnected: { dot: "bg-gray-400", label: "未接続" },
};

/** The host link's state and its button. */
export function Header({ status, onConnect, onDisconnect }: Props) {
  const look = LOOKS[status] ?? LOOKS.disconnected;
  return (
    <header className="flex items-center justify-between border-b border-gray-200 bg-white px-3 py-2">
      <div className="flex items-center gap-2">
        <span data-testid="link-dot" className={`inline-block h-2.5 w-2.5 rounded-full ${look.dot}`} />
        <span className="font-medium text-gray-800">{look.label}</span>
        {status !== "connected" && status !== "connecting" && (
          <span className="text-xs text-gray-400">（自動再接続中）</span>
        )}
      </div>
      {status === "connected" && (
        <button type="button" className="text-xs text-red-600 hover:underline" onClick={onDisconnect}>
          切断
        </button>
      )}
      {status === "disconnected" && (
        <button
          type="button"
          className="rounded bg-blue-600 px-2 py-0.5 text-xs text-white hover:bg-blue-500"
          onClick={onConnect}
        >
          今すぐ接続
        </button>
      )}
    </header>
  );
}
