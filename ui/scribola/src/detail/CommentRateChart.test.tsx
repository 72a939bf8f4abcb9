import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { CommentRateChart } from "./CommentRateChart";

const BUCKETS = [
  { start_ms: 0, count: 1 },
  { start_ms: 60_000, count: 1000 },
];

function visibleBar(bar: HTMLElement) {
  const rect = bar.querySelectorAll("rect")[1];
  return ["x", "y", "width", "height"].map((k) => Number(rect.getAttribute(k)));
}

describe("CommentRateChart", () => {
  it("draws a stretched image of 4 units per bar on a base line, with tooltips", () => {
    render(<CommentRateChart buckets={BUCKETS} bucketMs={60_000} durationMs={150_000} />);
    const svg = screen.getByRole("img", { name: "コメント数の推移" });
    expect(svg).toHaveAttribute("viewBox", "0 0 12 48");
    expect(svg).toHaveAttribute("preserveAspectRatio", "none");
    expect(svg.querySelector("line")).toHaveAttribute("y1", "47.5");
    const bars = screen.getAllByTestId("chart-bar");
    expect(bars.map(visibleBar)).toEqual([
      [0.5, 46, 3, 2],
      [4.5, 4, 3, 44],
      [8.5, 48, 3, 0],
    ]);
    expect(bars.map((b) => b.querySelector("title")?.textContent)).toEqual([
      "00:00〜 1コメ",
      "01:00〜 1,000コメ",
      "02:00〜 0コメ",
    ]);
  });

  it("seeks to the start of a clicked bar only when it has a seek action", async () => {
    const onSeek = vi.fn();
    const { rerender } = render(
      <CommentRateChart buckets={BUCKETS} bucketMs={60_000} durationMs={150_000} onSeek={onSeek} />,
    );
    await userEvent.click(screen.getAllByTestId("chart-bar")[2]);
    expect(onSeek).toHaveBeenCalledWith(120_000);
    rerender(<CommentRateChart buckets={BUCKETS} bucketMs={60_000} durationMs={150_000} />);
    await userEvent.click(screen.getAllByTestId("chart-bar")[1]);
    expect(onSeek).toHaveBeenCalledTimes(1);
  });
});
