// The host's connections and the excluded ids, loaded when the tab is shown
// and kept up to date by `connections-updated`.
import { useEffect, useState } from "react";
import { invoke, listen } from "@plx/shared/native";
import { CMD, EVENT } from "../commands";
import type { KnownConnection } from "../types";

export function useConnectionsList() {
  const [connections, setConnections] = useState<KnownConnection[]>([]);
  const [excluded, setExcluded] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    let live = true;
    const unlisten = listen(EVENT.connectionsUpdated, (p) => setConnections(p as KnownConnection[]));
    invoke<KnownConnection[]>(CMD.getKnownConnections).then(
      (list) => {
        if (live) setConnections(list);
      },
      (e: unknown) => console.error("[scribola] get_known_connections", e),
    );
    invoke<string[]>(CMD.getExcludedConnections).then(
      (ids) => {
        if (live) setExcluded(new Set(ids));
      },
      (e: unknown) => console.error("[scribola] get_excluded_connections", e),
    );
    return () => {
      live = false;
      unlisten();
    };
  }, []);

  const markExcluded = (id: string, isExcluded: boolean) =>
    setExcluded((old) => {
      const next = new Set(old);
      if (isExcluded) next.add(id);
      else next.delete(id);
      return next;
    });

  return { connections, excluded, markExcluded };
}
