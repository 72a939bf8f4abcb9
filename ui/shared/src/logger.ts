// The page logger: every record goes to the host's log store through
// `frontend_trace`, with the caller's place in the page's code. Logging never
// throws, never waits and never rejects: a record that cannot be sent is
// dropped.
import { invoke } from "./native";
import { resolveSourceLocation } from "./sourceMaps";
import { parseStackLocation, stackHeaderLines, type PageSourceLocation } from "./stackLocation";

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";
export type LogFields = Record<string, unknown>;
export type LogFunction = (level: LogLevel, message: string, fields?: LogFields) => void;

function send(level: string, message: string, fields: unknown, location: PageSourceLocation | undefined): void {
  void resolveSourceLocation(location)
    .then((source) => invoke("frontend_trace", { level, message, fields: fields ?? null, source: source ?? null }))
    .catch(() => {});
}

// The caller of the function that made `stack`: the stack's header (if any)
// and that function's own frame are skipped.
function callerOf(stack: string | undefined): PageSourceLocation | undefined {
  if (!stack) return undefined;
  return parseStackLocation(stack, stackHeaderLines(stack) + 1);
}

/** A log function that records its caller's place. */
export function createPageLogger(): LogFunction {
  return function pageLog(level, message, fields) {
    send(level, message, fields, callerOf(new Error().stack));
  };
}

// Each method takes its own stack, so the frame after it is the caller's,
// whatever the bundler made of this module.
export const logger = {
  trace(message: string, fields?: LogFields) {
    send("trace", message, fields, callerOf(new Error().stack));
  },
  debug(message: string, fields?: LogFields) {
    send("debug", message, fields, callerOf(new Error().stack));
  },
  info(message: string, fields?: LogFields) {
    send("info", message, fields, callerOf(new Error().stack));
  },
  warn(message: string, fields?: LogFields) {
    send("warn", message, fields, callerOf(new Error().stack));
  },
  error(message: string, fields?: LogFields) {
    send("error", message, fields, callerOf(new Error().stack));
  },
};

function currentUrl(): string {
  return typeof window === "undefined" ? "" : window.location.href;
}

/** The fields of an error report: the error's stack, its text and the page's address. */
export function errorReportFields(error: unknown): { stack: string | null; errorString: string; url: string } {
  const stack = error instanceof Error ? (error.stack ?? null) : null;
  const errorString = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
  return { stack, errorString, url: currentUrl() };
}

/** Sends an error record with the error's own stack and place. */
export function reportPageError(message: string, error: unknown): void {
  const fields = errorReportFields(error);
  send("error", message, fields, parseStackLocation(fields.stack, 0));
}

export type ErrorReporter = (message: string, error: unknown) => void;

/** The record of a failure that the error boundary caught while drawing. */
export function reportRenderError(error: Error, componentStack: string | null | undefined): void {
  const stack = error.stack ?? null;
  send(
    "error",
    `Unhandled React error: ${error.name}: ${error.message}`,
    { stack, componentStack: componentStack ?? null, url: currentUrl() },
    parseStackLocation(stack, 0),
  );
}

/** Reports every uncaught error and unhandled promise rejection of the page through `report`. */
export function installGlobalErrorHooks(target: Window = window, report: ErrorReporter = reportPageError): () => void {
  const onError = (e: Event) => {
    if (!(e instanceof ErrorEvent)) return;
    report(`Unhandled window error: ${e.message}`, e.error ?? new Error(e.message));
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    report("Unhandled promise rejection", e.reason);
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
  };
}
