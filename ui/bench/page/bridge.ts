// The page's native side for the benchmark: the page's commands answer from
// here (three connected connections, default settings), events are sent by
// the benchmark itself; only the benchmark's own reports go to the program.
import type { NativeBridge } from "@plx/shared/native";
import { testConnection } from "../../host/src/testing/records";
import { CONNECTIONS } from "./rows";

const connections = CONNECTIONS.map((id, i) =>
  testConnection(id, {
    plugin_id: "bench",
    status: { type: "Connected" },
    site_id: "bench",
    name: `接続 ${i + 1}`,
    comment_availability: { can_post: true },
  }),
);

const ANSWERS: Record<string, (args: Record<string, unknown>) => unknown> = {
  get_connections: () => connections,
  get_sites: () => [{ site_id: "bench", display_name: "Bench", plugin_id: "bench" }],
  get_browsers: () => [],
  get_settings: (args) => (args.target === "core" ? { language: "ja", enable_first_comment_highlight: true } : {}),
  get_ng_words: () => ["NGワード"],
};

export class BenchBridge implements NativeBridge {
  private listeners = new Map<string, Set<(payload: unknown) => void>>();

  invoke(cmd: string, args: object): Promise<unknown> {
    const answer = ANSWERS[cmd];
    return Promise.resolve(answer ? answer(args as Record<string, unknown>) : null);
  }

  listen(event: string, cb: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(cb);
    return () => set.delete(cb);
  }

  /** Delivers a payload as the program's bridge does: parsed from its JSON text. */
  emit(event: string, payload: unknown): void {
    const text = JSON.stringify(payload);
    for (const cb of this.listeners.get(event) ?? []) cb(JSON.parse(text));
  }
}

/** The program's own commands (the real bridge the shell injected). */
export function report(command: string, args: object = {}): Promise<unknown> {
  const native = window.__PLX__;
  return native ? native.invoke(command, args) : Promise.reject("no native bridge");
}
