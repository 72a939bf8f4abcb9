import { describe, expect, it } from "vitest";
import { hashId, IdCounts } from "./idCounts";

describe("IdCounts", () => {
  // A hash of few values makes long runs of taken slots, here across the
  // end of the table, where removing an entry must keep every later one
  // findable; growth must keep them all.
  it.each([
    { name: "a real hash", hash: hashId },
    { name: "a hash of eight values", hash: (id: string) => 1020 + (id.charCodeAt(id.length - 1) % 8) },
  ])("counts like a map of ids through adds, removals and growth, with $name", ({ hash }) => {
    const counts = new IdCounts(hash);
    const model = new Map<number, number>();
    const ids = Array.from({ length: 3000 }, (_, i) => `id-${i}`);
    const wrong: string[] = [];
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
    for (let step = 0; step < 20_000; step++) {
      const id = ids[Math.floor(random() * ids.length)];
      const h = hash(id);
      const n = model.get(h) ?? 0;
      if (random() < 0.5) {
        counts.add(id);
        model.set(h, n + 1);
      } else if (n > 0) {
        // Often all of them, so that entries leave the table.
        const k = random() < 0.5 ? n : 1 + Math.floor(random() * n);
        counts.remove(id, k);
        if (n - k > 0) model.set(h, n - k);
        else model.delete(h);
      }
      const probe = ids[Math.floor(random() * ids.length)];
      if (counts.count(probe) !== (model.get(hash(probe)) ?? 0)) wrong.push(`${probe} at step ${step}`);
    }
    expect(wrong.slice(0, 3)).toEqual([]);
    expect(ids.map((id) => counts.count(id))).toEqual(ids.map((id) => model.get(hash(id)) ?? 0));
  });
});
