// Connections, sites, cookie-source browsers and what the page keeps per
// connection (connect in progress, stream metadata, emotes), with the live
// maps that colour rules and views read without a redraw.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { BrowserEntry, Connection, SiteEntry } from "../types";
import { dropStartTime, keepMetadataOf, mergeStreamMetadata, type MetadataMap } from "./metadata";

/** The list with the item appended, unless an item with the same id is there already. */
function appendUnique<T, K extends keyof T>(list: T[], item: T, key: K): T[] {
  return list.some((x) => x[key] === item[key]) ? list : [...list, item];
}

export function useConnectionData() {
  const [connections, setConnectionsState] = useState<Connection[]>([]);
  const [sites, setSites] = useState<SiteEntry[]>([]);
  const [browsers, setBrowsers] = useState<BrowserEntry[]>([]);
  const [connectingIds, setConnectingIds] = useState<Set<string>>(() => new Set());
  const [metadataMap, setMetadataMap] = useState<MetadataMap>({});
  const [emotesMap, setEmotesMap] = useState<Record<string, unknown[]>>({});

  const connectionMapRef = useRef<ReadonlyMap<string, Connection>>(new Map());
  const siteDisplayNamesRef = useRef<ReadonlyMap<string, string>>(new Map());

  const setConnections = useCallback((list: Connection[]) => {
    connectionMapRef.current = new Map(list.map((c) => [c.connection_id, c]));
    setConnectionsState(list);
  }, []);

  useEffect(() => {
    siteDisplayNamesRef.current = new Map(sites.map((s) => [s.site_id, s.display_name]));
  }, [sites]);

  /** Replaces the list and drops the metadata of connections no longer in it; an empty list on failure. */
  const reloadConnections = useCallback(async (): Promise<Connection[]> => {
    try {
      const list = (await invoke<Connection[]>("get_connections")) ?? [];
      setConnections(list);
      setMetadataMap((m) => keepMetadataOf(m, list.map((c) => c.connection_id)));
      return list;
    } catch (e) {
      logger.error("Failed to load connections", { error: errorText(e) });
      return [];
    }
  }, [setConnections]);

  const loadSitesAndBrowsers = useCallback(async () => {
    try {
      const [s, b] = await Promise.all([invoke<SiteEntry[]>("get_sites"), invoke<BrowserEntry[]>("get_browsers")]);
      setSites(s ?? []);
      setBrowsers(b ?? []);
    } catch (e) {
      logger.error("Failed to load sites and browsers", { error: errorText(e) });
    }
  }, []);

  const leaveConnecting = useCallback((id: string) => {
    setConnectingIds((ids) => {
      if (!ids.has(id)) return ids;
      const next = new Set(ids);
      next.delete(id);
      return next;
    });
  }, []);

  const streamEnded = useCallback((id: string) => setMetadataMap((m) => dropStartTime(m, id)), []);
  const mergeMetadata = useCallback(
    (payload: Record<string, unknown>) => setMetadataMap((m) => mergeStreamMetadata(m, payload)),
    [],
  );
  const setEmotes = useCallback((id: string, emotes: unknown[]) => setEmotesMap((m) => ({ ...m, [id]: emotes })), []);
  const addSite = useCallback((site: SiteEntry) => setSites((list) => appendUnique(list, site, "site_id")), []);
  const addBrowser = useCallback(
    (browser: BrowserEntry) => setBrowsers((list) => appendUnique(list, browser, "browser_id")),
    [],
  );
  const removeBrowser = useCallback((id: string) => setBrowsers((list) => list.filter((b) => b.browser_id !== id)), []);
  const siteOfConnection = useCallback((id: string) => connectionMapRef.current.get(id)?.site_id ?? null, []);

  return {
    connections,
    sites,
    browsers,
    connectingIds,
    metadataMap,
    emotesMap,
    connectionMapRef,
    siteDisplayNamesRef,
    setConnections,
    setConnectingIds,
    reloadConnections,
    loadSitesAndBrowsers,
    leaveConnecting,
    streamEnded,
    mergeMetadata,
    setEmotes,
    addSite,
    addBrowser,
    removeBrowser,
    siteOfConnection,
  };
}
