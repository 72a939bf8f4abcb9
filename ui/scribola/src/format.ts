// Small text helpers that several screens share.

const pad2 = (n: number) => String(n).padStart(2, "0");

/** A duration in milliseconds as MM:SS, or H…H:MM:SS from one hour on. */
export function formatElapsed(ms: number): string {
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${pad2(h)}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

const dateTimeFormat = new Intl.DateTimeFormat("ja-JP", {
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  hourCycle: "h23",
});

/** Epoch milliseconds as the local "MM/DD hh:mm"; null gives an em dash. */
export function formatDateTime(ms: number | null): string {
  return ms === null ? "—" : dateTimeFormat.format(new Date(ms));
}

/** A hue from 0 to 359 for a text, the same for the same text everywhere. */
export function hueOf(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h % 360;
}

// The page is Japanese, so its numbers are grouped as Japanese ones: the web
// view's default locale follows the system's and may group nothing (C locale).
const countFormat = new Intl.NumberFormat("ja-JP");

/** A count with the page locale's digit grouping. */
export function formatCount(n: number): string {
  return countFormat.format(n);
}
