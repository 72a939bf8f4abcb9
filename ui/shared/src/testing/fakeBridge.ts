// An in-memory native bridge for page tests: commands answer from handlers
// (null when none is set), events are delivered with `emit`.
import type { NativeBridge } from "../native";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge implements NativeBridge {
  readonly calls: Call[] = [];
  private handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  /** Sets the answer of `cmd`; a handler that throws makes the command reject with that value. */
  handle(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args: object): Promise<unknown> {
    const a = args as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    const handler = this.handlers.get(cmd);
    if (!handler) return Promise.resolve(null);
    try {
      return Promise.resolve(handler(a));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  listen(event: string, cb: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const entry = (payload: unknown) => cb(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const cb of [...(this.listeners.get(event) ?? [])]) cb(payload);
  }

  /** Names of the events that have at least one listener. */
  listenedEvents(): string[] {
    return [...this.listeners].filter(([, s]) => s.size > 0).map(([e]) => e);
  }

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}
