// The connection panel on the left: every connection as a card in display
// order, with adding, reordering by drag and drop, resizing and collapsing.
// The frame holds the connection list; the panel keeps only view state.
import {
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type Ref,
} from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { themeVars } from "../../theme/themes";
import type { BrowserEntry, Connection, CoreSettings, SiteEntry } from "../../types";
import { ConnectionCard, type CardFrame } from "./ConnectionCard";
import { SIDEBAR_WIDTH, reorderedByDrop } from "./connectionRules";
import { UrlContextMenu, type UrlMenuAction } from "./UrlContextMenu";
import { runUrlMenuAction } from "./urlMenuActions";
import { useCardHandlers, type PanelState } from "./useCardHandlers";
import { useSidebarResize } from "./useSidebarResize";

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
  /** The latest core settings; the panel writes its new width into it when it saves one. */
  coreSettingsRef: { current: CoreSettings | null };
  onConnectionsReload: () => Promise<Connection[]>;
  onConnectionsChange: (connections: Connection[]) => void;
  onConnectingIdsChange: (ids: Set<string>) => void;
  ref?: Ref<ConnectionSidebarHandle>;
}

interface UrlMenu {
  x: number;
  y: number;
  connectionId: string;
  field: HTMLInputElement;
}

const HIGHLIGHT_MS = 1500;

function namesOf(connections: readonly Connection[]): Record<string, string> {
  return Object.fromEntries(connections.map((c) => [c.connection_id, c.name]));
}

export function ConnectionSidebar(props: ConnectionSidebarProps) {
  const { connections, sites, browsers, connectingIds, coreSettings, coreSettingsRef, ref } = props;
  const { onConnectionsReload, onConnectionsChange, onConnectingIdsChange } = props;
  const { t } = useTranslation();

  const connectionsRef = useRef(connections);
  connectionsRef.current = connections;
  const connectingIdsRef = useRef<ReadonlySet<string>>(connectingIds);
  connectingIdsRef.current = connectingIds;

  const [nameEdits, setNameEdits] = useState<Record<string, string>>(() => namesOf(connections));
  const nameEditsRef = useRef(nameEdits);
  nameEditsRef.current = nameEdits;
  const focusedNameRef = useRef<string | null>(null);
  const typedUrlRef = useRef<{ id: string; url: string } | null>(null);
  const [shownSecrets, setShownSecrets] = useState<ReadonlySet<string>>(() => new Set());
  const [removing, setRemoving] = useState<ReadonlySet<string>>(() => new Set());
  const removingRef = useRef<ReadonlySet<string>>(removing);
  const [collapsed, setCollapsed] = useState(false);
  const [dragged, setDragged] = useState<string | null>(null);
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [menu, setMenu] = useState<UrlMenu | null>(null);
  const { width, startResize } = useSidebarResize(coreSettings, coreSettingsRef);

  // A new list brings the names the core holds; the field being typed in keeps its text.
  useEffect(() => {
    setNameEdits((prev) => {
      const next = namesOf(connections);
      const focused = focusedNameRef.current;
      if (focused !== null && focused in prev && focused in next) next[focused] = prev[focused];
      return next;
    });
  }, [connections]);

  // The same for the URL, which lives in the list itself: a list loaded while a URL is typed (the
  // start-up's later loads, another card's command) puts the typed text back before it is drawn,
  // so leaving the field stores what was typed.
  useLayoutEffect(() => {
    const typed = typedUrlRef.current;
    const listed = typed && connections.find((c) => c.connection_id === typed.id);
    if (!typed || !listed || (listed.url ?? "") === typed.url) return;
    const next = connections.map((c) => (c.connection_id === typed.id ? { ...c, url: typed.url } : c));
    connectionsRef.current = next;
    onConnectionsChange(next);
  }, [connections, onConnectionsChange]);

  const reload = useCallback(() => onConnectionsReload(), [onConnectionsReload]);
  const changeList = useCallback((list: Connection[]) => onConnectionsChange(list), [onConnectionsChange]);
  const changeConnecting = useCallback((ids: Set<string>) => onConnectingIdsChange(ids), [onConnectingIdsChange]);

  const panelState = useMemo<PanelState>(
    () => ({
      connectionsRef,
      connectingIdsRef,
      removingRef,
      nameEditsRef,
      typedUrlRef,
      onConnectionsReload: reload,
      onConnectionsChange: changeList,
      onConnectingIdsChange: changeConnecting,
      setNameEdit: (id, name) => {
        nameEditsRef.current = { ...nameEditsRef.current, [id]: name };
        setNameEdits(nameEditsRef.current);
      },
      setFocusedName: (id) => {
        focusedNameRef.current = id;
      },
      setRemoving,
      toggleSecretVisible: (id) =>
        setShownSecrets((s) => {
          const next = new Set(s);
          if (!next.delete(id)) next.add(id);
          return next;
        }),
      openUrlMenu: (connectionId, x, y, field) => setMenu({ connectionId, x, y, field }),
    }),
    [reload, changeList, changeConnecting],
  );
  const handlers = useCardHandlers(panelState);

  const runMenuAction = (action: UrlMenuAction) => {
    if (!menu) return;
    const { connectionId, field } = menu;
    setMenu(null);
    void runUrlMenuAction(action, {
      connectionId,
      field,
      setUrl: (url) => handlers.onUrlChange(connectionId, url),
      reload,
      pasteFailedText: (error) => t("connectionSidebar.urlPasteFailed", { error }),
    });
  };

  const addConnection = () => {
    invoke("add_connection")
      .then(() => reload())
      .catch((e: unknown) => logger.error("Failed to add connection", { error: errorText(e) }));
  };

  // Cards by id, for scrolling one into view.
  const cardNodes = useRef(new Map<string, HTMLDivElement>());
  const highlightTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pendingScroll = useRef<string | null>(null);

  const scrollToCard = useCallback((id: string) => {
    cardNodes.current.get(id)?.scrollIntoView?.({ behavior: "smooth", block: "nearest" });
    setHighlighted(id);
    if (highlightTimer.current) clearTimeout(highlightTimer.current);
    highlightTimer.current = setTimeout(() => setHighlighted(null), HIGHLIGHT_MS);
  }, []);

  useEffect(() => () => {
    if (highlightTimer.current) clearTimeout(highlightTimer.current);
  }, []);

  useEffect(() => {
    if (collapsed || pendingScroll.current === null) return;
    const frame = requestAnimationFrame(() => {
      const id = pendingScroll.current;
      pendingScroll.current = null;
      if (id !== null) scrollToCard(id);
    });
    return () => cancelAnimationFrame(frame);
  }, [collapsed, scrollToCard]);

  useImperativeHandle(
    ref,
    () => ({
      scrollToConnection: (id: string) => {
        if (collapsed) {
          pendingScroll.current = id;
          setCollapsed(false);
          return;
        }
        scrollToCard(id);
      },
    }),
    [collapsed, scrollToCard],
  );

  const dropOn = (targetId: string) => {
    const from = dragged;
    setDragged(null);
    setDropTarget(null);
    if (from === null) return;
    const next = reorderedByDrop(connectionsRef.current, (c) => c.connection_id, from, targetId);
    if (!next) return;
    connectionsRef.current = next;
    onConnectionsChange(next);
    invoke("reorder_connections", { connectionIds: next.map((c) => c.connection_id) }).catch((e: unknown) => {
      logger.error("Failed to reorder connections", { error: errorText(e) });
      void reload();
    });
  };

  const frameOf = (id: string): CardFrame => ({
    ref: (node) => {
      if (node) cardNodes.current.set(id, node);
      else cardNodes.current.delete(id);
    },
    dragged: dragged === id,
    dropTarget: dropTarget === id && dragged !== id,
    highlighted: highlighted === id,
    onHandleDragStart: (e) => {
      setDragged(id);
      const card = cardNodes.current.get(id);
      if (card) setDragImage(e, card);
    },
    onDragEnd: () => {
      setDragged(null);
      setDropTarget(null);
    },
    onDragOver: (e) => {
      e.preventDefault();
      if (dropTarget !== id) setDropTarget(id);
    },
    onDrop: (e) => {
      e.preventDefault();
      dropOn(id);
    },
  });

  if (collapsed) {
    return (
      <aside
        className="flex shrink-0 flex-col items-center py-2"
        style={{ width: SIDEBAR_WIDTH.collapsed, background: themeVars.bg_sidebar, borderRight: themeVars.border_1px }}
      >
        <button type="button" title={t("connectionSidebar.expand")} onClick={() => setCollapsed(false)}>
          ›
        </button>
      </aside>
    );
  }

  return (
    <aside
      className="relative flex shrink-0 flex-col"
      data-width={width}
      style={{ width, background: themeVars.bg_sidebar, borderRight: themeVars.border_1px, color: themeVars.text_main }}
      onClick={() => setMenu(null)}
    >
      <header className="flex items-center gap-2 p-2" style={{ borderBottom: themeVars.border_1px }}>
        <button
          type="button"
          onClick={addConnection}
          className="flex-1 rounded px-2 py-1 text-sm"
          style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
        >
          {t("connectionSidebar.addConnection")}
        </button>
        <button type="button" title={t("connectionSidebar.collapse")} onClick={() => setCollapsed(true)} className="px-2">
          ‹
        </button>
      </header>
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        <h2 className="mb-2 text-xs font-bold opacity-80">{t("connectionSidebar.connectionList")}</h2>
        {connections.length === 0 ? (
          <p className="text-sm opacity-70">{t("connectionSidebar.noConnections")}</p>
        ) : (
          connections.map((conn) => (
            <ConnectionCard
              key={conn.connection_id}
              conn={conn}
              sites={sites}
              browsers={browsers}
              coreSettings={coreSettings}
              isConnecting={connectingIds.has(conn.connection_id)}
              isRemoving={removing.has(conn.connection_id)}
              editingName={nameEdits[conn.connection_id] ?? conn.name}
              secretVisible={shownSecrets.has(conn.connection_id)}
              handlers={handlers}
              frame={frameOf(conn.connection_id)}
            />
          ))
        )}
      </div>
      <footer className="p-2 text-xs opacity-80" style={{ borderTop: themeVars.border_1px }}>
        {t("connectionSidebar.connectionCount", { count: connections.length })}
      </footer>
      <div
        data-resize-handle=""
        onMouseDown={startResize}
        className="absolute top-0 right-0 h-full w-1 cursor-col-resize"
      />
      {menu && <UrlContextMenu x={menu.x} y={menu.y} onAction={runMenuAction} />}
    </aside>
  );
}

/** A tilted copy of the card follows the pointer, held where the card was grabbed. */
function setDragImage(e: DragEvent<HTMLElement>, card: HTMLDivElement) {
  const transfer = e.dataTransfer;
  if (!transfer) return;
  transfer.effectAllowed = "move";
  // Some engines start a drag only when it carries data.
  transfer.setData?.("text/plain", "");
  if (typeof transfer.setDragImage !== "function") return;
  const rect = card.getBoundingClientRect();
  const ghost = card.cloneNode(true) as HTMLElement;
  Object.assign(ghost.style, {
    position: "fixed",
    top: "-10000px",
    left: "-10000px",
    width: `${rect.width}px`,
    transform: "rotate(2deg) scale(1.04)",
    boxShadow: "0 16px 32px rgba(0, 0, 0, 0.45)",
    borderRadius: "6px",
    opacity: "1",
    pointerEvents: "none",
  });
  document.body.appendChild(ghost);
  transfer.setDragImage(ghost, e.clientX - rect.left, e.clientY - rect.top);
  requestAnimationFrame(() => ghost.remove());
}
