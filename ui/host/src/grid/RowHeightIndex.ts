// Row heights as a binary indexed (Fenwick) tree: the offset of any row and
// the row at any offset in logarithmic time, appends in logarithmic time
// (amortised over the doublings of the capacity). The tree alone holds the
// heights (a row's is the difference of two offsets), so a million rows
// cost one array of doubles. Heights are kept as whole multiples of 1/1024
// px, whose sums doubles hold exactly far beyond any list's total, so a
// height read back is the one set.
const STEPS_PER_PX = 1024;
const quantize = (height: number) => Math.round(height * STEPS_PER_PX) / STEPS_PER_PX;

export class RowHeightIndex {
  private tree = new Float64Array(2);
  private cap = 1;
  private rows = 0;

  get count(): number {
    return this.rows;
  }

  /** Rows the index holds before it must grow; always a power of two. */
  get capacity(): number {
    return this.cap;
  }

  /** Replaces every height; the capacity is `minCapacity` doubled until all rows fit. */
  rebuild(heights: ArrayLike<number>, minCapacity = 1024): void {
    let capacity = Math.max(1, minCapacity);
    while (capacity < heights.length) capacity *= 2;
    const tree = new Float64Array(capacity + 1);
    for (let pos = 1; pos <= capacity; pos++) {
      if (pos <= heights.length) tree[pos] += quantize(heights[pos - 1]);
      const parent = pos + (pos & -pos);
      if (parent <= capacity) tree[parent] += tree[pos];
    }
    this.tree = tree;
    this.cap = capacity;
    this.rows = heights.length;
  }

  append(height: number): void {
    if (this.rows === this.cap) this.grow();
    const index = this.rows;
    this.rows++;
    this.add(index, quantize(height));
  }

  /** Sets one row's height; answers whether it changed. */
  update(index: number, height: number): boolean {
    if (index < 0 || index >= this.rows) return false;
    const delta = quantize(height) - this.heightAt(index);
    if (delta === 0) return false;
    this.add(index, delta);
    return true;
  }

  heightAt(index: number): number {
    if (index < 0 || index >= this.rows) return 0;
    // The row's node sums the rows after `pos - lowbit(pos)` up to it; the
    // nodes below it that end before the row are taken away.
    const pos = index + 1;
    let height = this.tree[pos];
    const stop = pos - (pos & -pos);
    for (let p = pos - 1; p > stop; p -= p & -p) height -= this.tree[p];
    return height;
  }

  /** The sum of the heights of the rows before `index`. */
  offset(index: number): number {
    let pos = Math.min(Math.max(index, 0), this.rows);
    let sum = 0;
    while (pos > 0) {
      sum += this.tree[pos];
      pos -= pos & -pos;
    }
    return sum;
  }

  total(): number {
    return this.offset(this.rows);
  }

  /** The row that holds offset `y`: 0 for an empty index or y ≤ 0, at most the last row. */
  indexAt(y: number): number {
    if (this.rows === 0 || y <= 0) return 0;
    let pos = 0;
    let remaining = y;
    for (let step = this.cap; step > 0; step >>= 1) {
      const next = pos + step;
      if (next <= this.cap && this.tree[next] <= remaining) {
        pos = next;
        remaining -= this.tree[next];
      }
    }
    return Math.min(pos, this.rows - 1);
  }

  /** Doubles the capacity: the nodes of the first half stay, the new root spans them all. */
  private grow(): void {
    const capacity = this.cap * 2;
    const tree = new Float64Array(capacity + 1);
    tree.set(this.tree);
    tree[capacity] = this.tree[this.cap];
    this.tree = tree;
    this.cap = capacity;
  }

  private add(index: number, delta: number): void {
    for (let pos = index + 1; pos <= this.cap; pos += pos & -pos) this.tree[pos] += delta;
  }
}
