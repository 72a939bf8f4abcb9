// Row heights as a binary indexed (Fenwick) tree: the offset of any row and
// the row at any offset in logarithmic time, appends in logarithmic time
// (amortised over the doublings of the capacity).
export class RowHeightIndex {
  private heights = new Float64Array(1);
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
    const h = new Float64Array(capacity);
    for (let i = 0; i < heights.length; i++) h[i] = heights[i];
    const tree = new Float64Array(capacity + 1);
    for (let pos = 1; pos <= capacity; pos++) {
      tree[pos] += h[pos - 1];
      const parent = pos + (pos & -pos);
      if (parent <= capacity) tree[parent] += tree[pos];
    }
    this.heights = h;
    this.tree = tree;
    this.cap = capacity;
    this.rows = heights.length;
  }

  append(height: number): void {
    if (this.rows === this.cap) this.rebuild(this.heights.subarray(0, this.rows), this.cap * 2);
    const index = this.rows;
    this.rows++;
    this.add(index, height);
  }

  /** Sets one row's height; answers whether it changed. */
  update(index: number, height: number): boolean {
    if (index < 0 || index >= this.rows) return false;
    const delta = height - this.heights[index];
    if (delta === 0) return false;
    this.add(index, delta);
    return true;
  }

  heightAt(index: number): number {
    return index >= 0 && index < this.rows ? this.heights[index] : 0;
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

  private add(index: number, delta: number): void {
    this.heights[index] += delta;
    for (let pos = index + 1; pos <= this.cap; pos += pos & -pos) this.tree[pos] += delta;
  }
}
