// The page's only door to the native side. The shell injects `window.__PLX__`;
// everything else in the page goes through the functions below, so tests can
// put a fake bridge in its place with `setNativeBridge`.

export type Unlisten = () => void;

export interface NativeBridge {
  /** Resolves with the command's JSON result, rejects with its error text. */
  invoke(cmd: string, args: object): Promise<unknown>;
  /** Calls `cb` with every payload of `event` until the returned function is called. */
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __PLX__?: NativeBridge;
  }
}

/** Events sent by the shell itself. */
export const SHELL_EVENTS = {
  windowResized: "plugin:window|resized",
} as const;

/** Commands served by the shell itself (window and dialogs), named in one place. */
export const SHELL_COMMANDS = {
  windowMinimize: "plugin:window|minimize",
  windowToggleMaximize: "plugin:window|toggle_maximize",
  windowIsMaximized: "plugin:window|is_maximized",
  windowClose: "plugin:window|close",
  windowStartDragging: "plugin:window|start_dragging",
  windowTitle: "plugin:window|title",
  dialogOpen: "plugin:dialog|open",
  dialogMessage: "plugin:dialog|message",
} as const;

let override: NativeBridge | null = null;

/** Replaces the injected bridge (tests); `null` goes back to `window.__PLX__`. */
export function setNativeBridge(bridge: NativeBridge | null): void {
  override = bridge;
}

function bridge(): NativeBridge | undefined {
  return override ?? (typeof window === "undefined" ? undefined : window.__PLX__);
}

const MISSING_BRIDGE = "native bridge is not available";

/** The text of a rejection: the bridge rejects with plain strings, code may throw Errors. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(MISSING_BRIDGE);
  try {
    return b.invoke(cmd, args).catch((e: unknown) => Promise.reject(errorText(e))) as Promise<T>;
  } catch (e) {
    return Promise.reject(errorText(e));
  }
}

export function listen(event: string, cb: (payload: unknown) => void): Unlisten {
  const b = bridge();
  if (!b) {
    console.error(`${MISSING_BRIDGE}: cannot listen to ${event}`);
    return () => {};
  }
  return b.listen(event, cb);
}

export const appWindow = {
  minimize: () => invoke<null>(SHELL_COMMANDS.windowMinimize),
  toggleMaximize: () => invoke<null>(SHELL_COMMANDS.windowToggleMaximize),
  isMaximized: () => invoke<boolean>(SHELL_COMMANDS.windowIsMaximized),
  close: () => invoke<null>(SHELL_COMMANDS.windowClose),
  startDragging: () => invoke<null>(SHELL_COMMANDS.windowStartDragging),
  title: () => invoke<string>(SHELL_COMMANDS.windowTitle),
  /** Calls `cb` after each change of the window's size (maximise and restore included). */
  onResized: (cb: () => void): Unlisten => listen(SHELL_EVENTS.windowResized, () => cb()),
};

export interface FileFilter {
  name: string;
  extensions: string[];
}

export const dialog = {
  /** A modal message box with an OK button; resolves when it is closed. */
  message: (message: string) => invoke<null>(SHELL_COMMANDS.dialogMessage, { message }),
  /** Asks for one file; resolves with its path, or null when the dialog was cancelled. */
  openFile: (filters: FileFilter[] = []) =>
    invoke<string | null>(SHELL_COMMANDS.dialogOpen, { multiple: false, directory: false, filters }),
};
