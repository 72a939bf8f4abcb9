import { afterEach, describe, expect, it, vi } from "vitest";
import { formatCount, formatDateTime, formatElapsed, hueOf } from "./format";

describe("formatElapsed", () => {
  it.each([
    [0, "00:00"],
    [59_999, "00:59"],
    [123_000, "02:03"],
    [3_599_999, "59:59"],
    [3_600_000, "01:00:00"],
    [3_723_000, "01:02:03"],
    [100 * 3_600_000, "100:00:00"],
    [123 * 3_600_000, "123:00:00"],
  ])("%i ms gives %s", (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });
});

describe("formatDateTime", () => {
  it("gives an em dash for null", () => {
    expect(formatDateTime(null)).toBe("—");
  });

  it("writes month, day, hour and minute in local time with two digits each", () => {
    expect(formatDateTime(new Date(2026, 0, 5, 9, 3, 59).getTime())).toBe("01/05 09:03");
    expect(formatDateTime(new Date(2026, 11, 31, 0, 7).getTime())).toBe("12/31 00:07");
  });
});

describe("hueOf", () => {
  it.each([
    ["", 0],
    ["abc", 234],
    // Long texts wrap the hash at 2^32 rather than losing precision.
    ["youtube-niconico-twitch-long-service-name", hueByBigInt("youtube-niconico-twitch-long-service-name")],
  ])("%j gives %i", (text, hue) => {
    expect(hueOf(text)).toBe(hue);
  });
});

function hueByBigInt(text: string): number {
  let h = 0n;
  for (let i = 0; i < text.length; i++) h = (h * 31n + BigInt(text.charCodeAt(i))) % 2n ** 32n;
  return Number(h % 360n);
}

describe("formatCount", () => {
  afterEach(() => vi.restoreAllMocks());

  it("groups thousands even where the system's default locale groups nothing", () => {
    // The web view under a C locale formats numbers without separators.
    vi.spyOn(Number.prototype, "toLocaleString").mockImplementation(function (this: number) {
      return String(this.valueOf());
    });
    expect([formatCount(999), formatCount(12_345), formatCount(1_234_567)]).toEqual(["999", "12,345", "1,234,567"]);
  });
});
