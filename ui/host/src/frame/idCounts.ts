// How many listed rows carry each id, kept in two typed arrays by a 32-bit
// hash of the id (open addressing, linear probing): a million ids cost 16
// bytes each and nothing for the collector to walk, where a Map costs more
// than three times that in objects. Two ids can share a hash, so a count is
// at least the true one: "none" is exact, anything else is confirmed by
// looking at the rows.
const FIRST_CAPACITY = 1024;

/** A 32-bit hash of a string (FNV-1a over its UTF-16 units, then mixed); never 0. */
export function hashId(id: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 0x01000193);
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b);
  h ^= h >>> 13;
  return h >>> 0 || 1;
}

export class IdCounts {
  private hashes = new Uint32Array(FIRST_CAPACITY);
  private counts = new Uint32Array(FIRST_CAPACITY);
  private used = 0;

  constructor(private readonly hashOf: (id: string) => number = hashId) {}

  /** The rows counted for `id`'s hash: 0 means no listed row has this id. */
  count(id: string): number {
    const slot = this.find(this.hash(id));
    return slot < 0 ? 0 : this.counts[slot];
  }

  add(id: string): void {
    const h = this.hash(id);
    let slot = this.find(h);
    if (slot < 0) {
      if ((this.used + 1) * 2 > this.hashes.length) this.grow();
      slot = this.freeSlot(h);
      this.hashes[slot] = h;
      this.used++;
    }
    this.counts[slot]++;
  }

  /** Counts `n` rows of `id` fewer. */
  remove(id: string, n = 1): void {
    const slot = this.find(this.hash(id));
    if (slot < 0) return;
    const left = this.counts[slot] - n;
    if (left > 0) this.counts[slot] = left;
    else this.free(slot);
  }

  private hash(id: string): number {
    return this.hashOf(id) >>> 0 || 1;
  }

  private home(h: number): number {
    return h & (this.hashes.length - 1);
  }

  private find(h: number): number {
    const mask = this.hashes.length - 1;
    for (let slot = this.home(h); this.hashes[slot] !== 0; slot = (slot + 1) & mask) {
      if (this.hashes[slot] === h) return slot;
    }
    return -1;
  }

  private freeSlot(h: number): number {
    const mask = this.hashes.length - 1;
    let slot = this.home(h);
    while (this.hashes[slot] !== 0) slot = (slot + 1) & mask;
    return slot;
  }

  /** Empties a slot and moves up the entries after it that would no longer be found. */
  private free(slot: number): void {
    const mask = this.hashes.length - 1;
    let hole = slot;
    for (let next = (hole + 1) & mask; this.hashes[next] !== 0; next = (next + 1) & mask) {
      const home = this.home(this.hashes[next]);
      // The entry stays where it is when its home lies after the hole, up to it.
      const staysPut = hole <= next ? hole < home && home <= next : hole < home || home <= next;
      if (staysPut) continue;
      this.hashes[hole] = this.hashes[next];
      this.counts[hole] = this.counts[next];
      hole = next;
    }
    this.hashes[hole] = 0;
    this.counts[hole] = 0;
    this.used--;
  }

  private grow(): void {
    const hashes = this.hashes;
    const counts = this.counts;
    this.hashes = new Uint32Array(hashes.length * 2);
    this.counts = new Uint32Array(hashes.length * 2);
    for (let i = 0; i < hashes.length; i++) {
      if (hashes[i] === 0) continue;
      const slot = this.freeSlot(hashes[i]);
      this.hashes[slot] = hashes[i];
      this.counts[slot] = counts[i];
    }
  }
}
