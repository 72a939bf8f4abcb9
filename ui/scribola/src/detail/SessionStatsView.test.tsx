import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { stats } from "../testing/records";
import { SessionStatsView } from "./SessionStatsView";

/** The texts of the lines under a section heading. */
function linesUnder(heading: string): (string | null)[] {
  const list = screen.getByRole("heading", { name: heading }).nextElementSibling!;
  return Array.from(list.children, (line) => line.textContent);
}

const cardText = (label: string) => screen.getByText(label).parentElement!.textContent;

describe("SessionStatsView", () => {
  it("shows the cards, the services, the ranking with its bars, and the kinds only when there are several", () => {
    const view = render(
      <SessionStatsView
        stats={stats({
          total_comments: 12_345,
          unique_senders: 1_234,
          duration_ms: 3_723_000,
          peak: { start_ms: 125_000, count: 1_500 },
          services: [
            { service: "youtube", count: 12_000 },
            { service: "", count: 345 },
          ],
          top_senders: [
            { sender_id: "a", sender_name: "花子", count: 1_000 },
            { sender_id: "b", sender_name: "", count: 500 },
            { sender_id: "c", sender_name: "c", count: 1 },
          ],
          kinds: [
            { kind: "Chat", count: 12_000 },
            { kind: "", count: 345 },
          ],
        })}
      />,
    );
    expect(
      ["総コメント", "参加ユーザー", "保存時間", "ピーク（1分あたり）"].map((label) => [label, cardText(label)]),
    ).toEqual([
      ["総コメント", "総コメント12,345"],
      ["参加ユーザー", "参加ユーザー1,234"],
      ["保存時間", "保存時間01:02:03"],
      ["ピーク（1分あたり）", "ピーク（1分あたり）1,500コメ02:05 地点"],
    ]);
    expect(linesUnder("サービス別")).toEqual(["youtube12,000コメ", "(不明)345コメ"]);
    expect(linesUnder("コメント数ランキング")).toEqual(["1.花子1,000", "2.(名無し)500", "3.c1"]);
    // Bars are measured against the busiest sender, and a small count keeps a visible stub.
    expect(screen.getAllByTestId("sender-bar").map((bar) => bar.style.width)).toEqual(["100%", "50%", "4%"]);
    expect(linesUnder("種別内訳")).toEqual(["Chat12,000コメ", "(不明)345コメ"]);

    view.rerender(<SessionStatsView stats={stats({ total_comments: 1, kinds: [{ kind: "Chat", count: 1 }] })} />);
    expect(cardText("ピーク（1分あたり）")).toBe("ピーク（1分あたり）—");
    expect(screen.queryAllByRole("heading").map((h) => h.textContent)).toEqual([]);

    view.rerender(<SessionStatsView stats={null} />);
    expect(screen.getByText("読み込み中…")).toBeInTheDocument();
  });
});
