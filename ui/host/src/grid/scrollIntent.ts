// Tells the user's scrolling from the grid's own: a user input opens a short
// window in which upward scrolling counts; enough of it detaches the view from
// the bottom. Scrolls the grid makes itself count for nothing.
import { DETACH_DISTANCE_PX, USER_SCROLL_WINDOW_MS } from "./constants";

export class ScrollIntent {
  private windowEnd = -Infinity;
  private upward = 0;
  private detached = false;
  private ownFrames = 0;

  /** A wheel turn, touch move, press in the box or scrolling key. */
  userInput(now: number): void {
    this.windowEnd = now + USER_SCROLL_WINDOW_MS;
    this.upward = 0;
    this.detached = false;
  }

  /** The grid scrolls by itself; steps during the next two frames are its own. */
  ownScroll(): void {
    this.ownFrames = 2;
  }

  /** Called once per animation frame. */
  frame(): void {
    if (this.ownFrames > 0) this.ownFrames--;
  }

  get isOwnScroll(): boolean {
    return this.ownFrames > 0;
  }

  /** One scroll step; `delta` < 0 is upward. */
  step(delta: number, now: number): void {
    if (this.isOwnScroll || now > this.windowEnd || delta >= 0) return;
    this.upward += -delta;
    if (this.upward >= DETACH_DISTANCE_PX) this.detached = true;
  }

  /** Whether leaving the bottom now is the user's doing; clears the window when it is. */
  leftBottomByUser(autoScrollEnabled: boolean, now: number): boolean {
    if (!autoScrollEnabled || now > this.windowEnd || !this.detached || this.isOwnScroll) return false;
    this.windowEnd = -Infinity;
    this.detached = false;
    this.upward = 0;
    return true;
  }
}

const SCROLL_KEYS = new Set(["PageUp", "PageDown", "ArrowUp", "ArrowDown", "Home"]);

export function isScrollKey(e: Pick<KeyboardEvent, "key" | "shiftKey">): boolean {
  return SCROLL_KEYS.has(e.key) || (e.key === " " && e.shiftKey);
}
