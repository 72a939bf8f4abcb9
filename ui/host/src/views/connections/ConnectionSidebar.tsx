// Stand-in for the connection sidebar: it lists the connections by name.
import { useImperativeHandle, type Ref } from "react";
import type { BrowserEntry, Connection, CoreSettings, LiveRef, SiteEntry } from "../../types";
import { Placeholder } from "../Placeholder";

/** What the sidebar offers the frame. */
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
