// Stand-ins for the views that later work fills in. Each one shows its name
// and takes the inputs the frame gives it, so the frame's side is complete.
import type { ReactNode, Ref } from "react";
import { useImperativeHandle } from "react";
import type { LiveRef } from "../theme/colorInfo";
import type { ThemeColors } from "../theme/themes";
import type {
  BrowserEntry,
  Column,
  CommentRow,
  Connection,
  CoreSettings,
  SiteEntry,
  StreamMetadata,
  UpdateInfo,
  UserSettingsMap,
} from "../types";

function Placeholder({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section data-view={name} className="p-2 text-sm opacity-80">
      <h2 className="font-bold">{name}</h2>
      {children}
    </section>
  );
}

export function TitleBar({ themeColors }: { themeColors: ThemeColors }) {
  return (
    <header
      data-view="TitleBar"
      className="flex h-8 items-center px-2 text-sm"
      style={{ background: themeColors.titlebar_bg, color: themeColors.titlebar_text }}
    >
      Plenicast
    </header>
  );
}

export interface ConnectionSidebarHandle {
  scrollToConnection(connectionId: string): void;
}

export interface ConnectionSidebarProps {
  connections: Connection[];
  sites: SiteEntry[];
  browsers: BrowserEntry[];
  connectingIds: ReadonlySet<string>;
  coreSettings: CoreSettings | null;
  coreSettingsRef: LiveRef<CoreSettings | null>;
  onConnectionsReload: () => Promise<Connection[]>;
  onConnectionsChange: (connections: Connection[]) => void;
  onConnectingIdsChange: (ids: Set<string>) => void;
  ref?: Ref<ConnectionSidebarHandle>;
}

export function ConnectionSidebar({ connections, ref }: ConnectionSidebarProps) {
  useImperativeHandle(ref, () => ({ scrollToConnection: () => {} }), []);
  return (
    <Placeholder name="ConnectionSidebar">
      <ul>
        {connections.map((c) => (
          <li key={c.connection_id}>{c.name}</li>
        ))}
      </ul>
    </Placeholder>
  );
}

export interface CommentListProps {
  comments: CommentRow[];
  connections: Connection[];
  metadataMap: Record<string, StreamMetadata>;
  emotesMap: Record<string, unknown[]>;
  userSettings: UserSettingsMap;
  ngWords: string[];
  coreSettings: CoreSettings | null;
  coreSettingsRef: LiveRef<CoreSettings | null>;
  columns: Column[];
  renderCell: (row: CommentRow, columnKey: string) => ReactNode;
  onColumnResize: (key: string, width: number) => void;
  onColumnVisibilityChange: (key: string, visible: boolean) => void;
  onColumnOrderChange: (columns: Column[]) => void;
  onNavigateToUsers: (userKey: string) => void;
  onSelectConnection: (connectionId: string) => void;
}

export function CommentList({ comments, columns, renderCell }: CommentListProps) {
  const shown = columns.filter((c) => c.visible);
  return (
    <Placeholder name="CommentList">
      <table>
        <thead>
          <tr>
            {shown.map((c) => (
              <th key={c.key}>{c.label}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {comments
            .filter((r) => r.is_visible)
            .map((r) => (
              <tr key={r.id} data-row-id={r.id}>
                {shown.map((c) => (
                  <td key={c.key}>{renderCell(r, c.key)}</td>
                ))}
              </tr>
            ))}
        </tbody>
      </table>
    </Placeholder>
  );
}

export interface UpdatesViewProps {
  updateInfo: UpdateInfo | null;
  checkingUpdate: boolean;
  downloadingUpdate: boolean;
  updateMessage: string;
  onCheckForUpdates: () => void;
  onDownloadAndApplyUpdate: () => void;
}

export function UpdatesView({ updateMessage, onCheckForUpdates, onDownloadAndApplyUpdate }: UpdatesViewProps) {
  return (
    <Placeholder name="UpdatesView">
      <p role="status">{updateMessage}</p>
      <button onClick={onCheckForUpdates}>check</button>
      <button onClick={onDownloadAndApplyUpdate}>apply</button>
    </Placeholder>
  );
}

export interface PluginManagerHandle {
  refresh(): void;
  addPendingIds(ids: string[]): void;
}

export function PluginManager({ ref }: { onSitesReload: () => void; ref?: Ref<PluginManagerHandle> }) {
  useImperativeHandle(ref, () => ({ refresh: () => {}, addPendingIds: () => {} }), []);
  return <Placeholder name="PluginManager" />;
}

export function SettingsScreen(_props: { onClose: () => void; onApply: () => void }) {
  return <Placeholder name="SettingsScreen" />;
}

export interface UsersViewProps {
  userSettings: UserSettingsMap;
  connections: Connection[];
  focusUserKey: string | null;
  onNicknameChange: (siteId: string, userId: string, nickname: string) => void;
  onPlxNgChange: (siteId: string, userId: string, isNg: boolean) => void;
  onColorChange: (siteId: string, userId: string, field: "bgColor" | "textColor", value: string) => void;
}

export function UsersView(_props: UsersViewProps) {
  return <Placeholder name="UsersView" />;
}

export function NgWordsView({ ngWords }: { ngWords: string[]; onWordsChange: (words: string[]) => void }) {
  return (
    <Placeholder name="NgWordsView">
      <ul>
        {ngWords.map((w) => (
          <li key={w}>{w}</li>
        ))}
      </ul>
    </Placeholder>
  );
}
