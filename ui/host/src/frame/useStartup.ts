// What the frame does once, when it is first mounted: the start-up loads in
// their order, the event listeners, and the two update checks after them (a
// core update found before the listeners existed still opens its dialog).
// Everything is undone when the frame goes.
import { useEffect } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { ColumnSettings, Connection, PendingCoreUpdate } from "../types";
import { listenToFrameEvents, type FrameEventActions } from "./events";
import { prefetchAccountInfo } from "./prefetch";

export const STARTUP_RETRY_DELAYS_MS = [1000, 3000, 5000] as const;

/** Every function here must keep its identity for the frame's life: the start-up runs once. */
export interface StartupSteps {
  restoreSavedTabs(saved: unknown): void;
  setNgWords(words: string[]): void;
  restoreSavedColumns(saved: ColumnSettings): void;
  reloadConnections(): Promise<Connection[]>;
  loadSitesAndBrowsers(): Promise<void>;
  loadCoreSettings(): Promise<void>;
  loadUserSettings(): Promise<void>;
  events: FrameEventActions;
  requireCoreUpdate(pending: PendingCoreUpdate): void;
  checkForUpdates(manual: boolean): Promise<void>;
}

function logFailure(command: string) {
  return (e: unknown) => { logger.error(`${command} failed`, { error: errorText(e) }); };
}

export function useStartup(steps: StartupSteps) {
  useEffect(() => {
    // The web view's own menu stays off; views open their own menus.
    const suppressMenu = (e: MouseEvent) => e.preventDefault();
    document.addEventListener("contextmenu", suppressMenu);

    invoke<string[] | null>("get_pinned_tabs").then(steps.restoreSavedTabs, logFailure("get_pinned_tabs"));
    invoke<string[]>("get_ng_words").then(
      (words) => steps.setNgWords(Array.isArray(words) ? words : []),
      logFailure("get_ng_words"),
    );
    invoke<ColumnSettings | null>("get_column_settings").then((saved) => {
      if (saved) steps.restoreSavedColumns(saved);
    }, logFailure("get_column_settings"));

    void steps.reloadConnections().then((list) => prefetchAccountInfo("initial-load", list));
    const timers = STARTUP_RETRY_DELAYS_MS.map((ms) =>
      setTimeout(() => {
        void steps.reloadConnections().then((list) => prefetchAccountInfo(`startup-retry-${ms}ms`, list));
      }, ms),
    );

    void steps.loadSitesAndBrowsers();
    void steps.loadCoreSettings();
    void steps.loadUserSettings();

    const unlisten = listenToFrameEvents(steps.events);

    invoke<PendingCoreUpdate | null>("get_pending_core_update").then((pending) => {
      if (pending) steps.requireCoreUpdate(pending);
    }, logFailure("get_pending_core_update"));
    void steps.checkForUpdates(false);

    return () => {
      document.removeEventListener("contextmenu", suppressMenu);
      unlisten();
      for (const timer of timers) clearTimeout(timer);
    };
    // Runs once: the steps are stable for the frame's life.
  }, []);
}
