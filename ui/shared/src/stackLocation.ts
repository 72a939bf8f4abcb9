// Finds a place in the page's code from an error's stack text.

/** A place in the page's code, as `frontend_trace` takes it. */
export interface PageSourceLocation {
  file: string;
  line: number;
  column: number;
  function?: string;
}

// "at fn (file:1:2)" and "at file:1:2" (V8), "fn@file:1:2" and "@file:1:2"
// (the system web view's engine).
const NAMED_FRAME = /^at\s+(.*?)\s+\((.*):(\d+):(\d+)\)$/;
const ANONYMOUS_FRAME = /^at\s+(.*):(\d+):(\d+)$/;
const AT_SIGN_FRAME = /^([^@]*)@(.*):(\d+):(\d+)$/;

function frameOf(line: string): { fn?: string; file: string; line: number; column: number } | undefined {
  const named = NAMED_FRAME.exec(line);
  if (named) return { fn: named[1], file: named[2], line: Number(named[3]), column: Number(named[4]) };
  const anonymous = ANONYMOUS_FRAME.exec(line);
  if (anonymous) return { file: anonymous[1], line: Number(anonymous[2]), column: Number(anonymous[3]) };
  const at = AT_SIGN_FRAME.exec(line);
  if (at) return { fn: at[1] || undefined, file: at[2], line: Number(at[3]), column: Number(at[4]) };
  return undefined;
}

function normaliseFile(file: string): string {
  let out = file;
  if (out.includes("://")) {
    try {
      out = decodeURIComponent(new URL(out).pathname);
    } catch {
      // not an address, or not decodable: keep it as it stands
    }
  }
  if (/^\/[A-Za-z]:\//.test(out)) out = out.slice(1);
  // The last one: the checkout itself may sit in a folder named "src".
  const src = out.lastIndexOf("/src/");
  if (src >= 0) out = out.slice(src + 1);
  return out;
}

/**
 * How many leading lines of a stack text are not frames: V8 starts with the
 * error's own "Name: message" line, the system web view's engine with the
 * first frame.
 */
export function stackHeaderLines(stack: string): number {
  const first = stack.split("\n", 1)[0]?.trim() ?? "";
  return frameOf(first) ? 0 : 1;
}

/** The first usable frame after `skip` lines of `stack`, or nothing. */
export function parseStackLocation(stack: string | undefined | null, skip: number): PageSourceLocation | undefined {
  if (!stack) return undefined;
  for (const raw of stack.split("\n").slice(skip)) {
    const frame = frameOf(raw.trim());
    if (!frame || !frame.file || frame.line === 0 || frame.column === 0) continue;
    const location: PageSourceLocation = { file: normaliseFile(frame.file), line: frame.line, column: frame.column };
    if (frame.fn) location.function = frame.fn;
    return location;
  }
  return undefined;
}
