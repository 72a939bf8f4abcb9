// The page logger: every record goes to the host's log store through
// `frontend_trace`, with the caller's place in the page's code. Logging never
// throws and never rejects: a failed trace is dropped.
import { errorText, invoke } from "./native";

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";

export interface TraceSource {
  file: string;
  line?: number;
  column?: number;
  function?: string;
}

// "    at fn (file:1:2)" / "    at file:1:2" (V8) and "fn@file:1:2" (WebKit, Gecko).
const V8_FRAME = /^\s*at (?:(.*?) \()?(.*?):(\d+):(\d+)\)?$/;
const AT_FRAME = /^(.*?)@(.*?):(\d+):(\d+)$/;

/** Picks the first stack frame that is not inside this module. */
export function callerFromStack(stack: string | undefined): TraceSource | undefined {
  if (!stack) return undefined;
  for (const line of stack.split("\n")) {
    const m = V8_FRAME.exec(line) ?? AT_FRAME.exec(line);
    if (!m) continue;
    const [, fn, file, l, c] = m;
    if (/logger\.[tj]s/.test(file)) continue;
    const source: TraceSource = { file, line: Number(l), column: Number(c) };
    if (fn) source.function = fn;
    return source;
  }
  return undefined;
}

export function log(level: LogLevel, message: string, fields?: Record<string, unknown>): void {
  const source = callerFromStack(new Error().stack);
  try {
    invoke("frontend_trace", { level, message, fields: fields ?? null, source: source ?? null }).catch(() => {});
  } catch {
    // nothing more can be done for a record that cannot be sent
  }
}

export const logger = {
  trace: (message: string, fields?: Record<string, unknown>) => log("trace", message, fields),
  debug: (message: string, fields?: Record<string, unknown>) => log("debug", message, fields),
  info: (message: string, fields?: Record<string, unknown>) => log("info", message, fields),
  warn: (message: string, fields?: Record<string, unknown>) => log("warn", message, fields),
  error: (message: string, fields?: Record<string, unknown>) => log("error", message, fields),
};

/** Logs every unhandled promise rejection and uncaught error of the page. */
export function installGlobalErrorHooks(target: Window = window): () => void {
  const onRejection = (e: PromiseRejectionEvent) => {
    logger.error("Unhandled promise rejection", { error: errorText(e.reason) });
  };
  const onError = (e: ErrorEvent) => {
    logger.error("Uncaught error", { error: e.message, file: e.filename, line: e.lineno, column: e.colno });
  };
  target.addEventListener("unhandledrejection", onRejection);
  target.addEventListener("error", onError);
  return () => {
    target.removeEventListener("unhandledrejection", onRejection);
    target.removeEventListener("error", onError);
  };
}
