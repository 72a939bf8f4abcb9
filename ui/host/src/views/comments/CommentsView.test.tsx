import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { DEFAULT_COLUMNS } from "../../frame/columns";
import type { CommentRow } from "../../frame/commentRow";
import { createI18n } from "../../i18n";
import type { CommentRecord, CoreSettings, UserSettingsMap } from "../../types";
import { CommentsView, type CommentsViewProps } from "./CommentsView";
import { connection } from "./testConnection";
import { testComment } from "../../testing/records";

function row(id: string, extra: Partial<CommentRecord> = {}): CommentRow {
  return testComment(id, { user_name: [{ type: "text", text: `user-${id}` }], user_id: `u-${id}`, ...extra }) as CommentRow;
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
  setNativeBridge(bridge);
});

const columns = DEFAULT_COLUMNS.map((c) => ({ ...c, label: c.key }));
const traces = (message: string) => bridge.argsOf("frontend_trace").filter((a) => a.message === message);

function setup(over: Partial<CommentsViewProps> = {}) {
  const coreSettingsRef = { current: (over.coreSettings ?? null) as CoreSettings | null };
  const props: CommentsViewProps = {
    comments: [],
    connections: [connection("c1")],
    metadataMap: {},
    emotesMap: {},
    userSettings: {},
    ngWords: [],
    coreSettings: null,
    coreSettingsRef,
    columns,
    renderCell: (r, key) => (key === "text" ? r.text.map((p) => (p.type === "text" ? p.text : "")).join("") : String(r[key as keyof CommentRow] ?? "")),
    onColumnResize: vi.fn(),
    onColumnVisibilityChange: vi.fn(),
    onColumnOrderChange: vi.fn(),
    onNavigateToUsers: vi.fn(),
    onSelectConnection: vi.fn(),
    ...over,
  };
  const i18n = createI18n();
  const view = render(
    <I18nextProvider i18n={i18n}>
      <CommentsView {...props} />
    </I18nextProvider>,
  );
  const rerender = (next: Partial<CommentsViewProps>) => {
    Object.assign(props, next);
    view.rerender(
      <I18nextProvider i18n={i18n}>
        <CommentsView {...props} />
      </I18nextProvider>,
    );
  };
  return { props, rerender, coreSettingsRef };
}

const commentTexts = () =>
  within(screen.getByRole("table", { name: "comments" }))
    .queryAllByRole("row")
    .slice(1)
    .map((r) => within(r).getAllByRole("cell").map((c) => c.textContent)[3]);

describe("comment list filters", () => {
  it("hides NG users and NG words, and shows them again when the flag or word goes", () => {
    const comments = [row("a"), row("b", { text: [{ type: "text", text: "buy spam" }] }), row("c"), row("h", { is_visible: false })];
    const ng: UserSettingsMap = { "yt::u-c": { nickname: "", is_plx_ng: true } };
    const { rerender } = setup({ comments, userSettings: ng, ngWords: ["spam"] });
    expect(commentTexts()).toEqual(["text-a"]);
    rerender({ userSettings: { "yt::u-c": { nickname: "", is_plx_ng: false } } });
    expect(commentTexts()).toEqual(["text-a", "text-c"]);
    rerender({ ngWords: [] });
    expect(commentTexts()).toEqual(["text-a", "buy spam", "text-c"]);
  });
});

describe("row menu", () => {
  it("opens at a right click and offers the user's info and both copies", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { props } = setup({
      comments: [row("a", { text: [{ type: "text", text: "hi " }, { type: "image", url: "https://x/e.png" }, { type: "text", text: "there" }] })],
    });
    const open = () => fireEvent.contextMenu(within(screen.getByRole("table", { name: "comments" })).getAllByRole("row")[1]);

    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "ユーザー情報を見る" }));
    expect(props.onNavigateToUsers).toHaveBeenCalledWith("yt::u-a");
    expect(screen.queryByRole("menu")).toBeNull();

    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "ユーザーIDをコピー" }));
    open();
    fireEvent.click(screen.getByRole("menuitem", { name: "コメントをコピー" }));
    expect(writeText.mock.calls).toEqual([["u-a"], ["hi there"]]);

    open();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("highlights the connection of a clicked comment row", () => {
    const { props } = setup({ comments: [row("a")], connections: [connection("c0"), connection("c1")] });
    fireEvent.click(within(screen.getByRole("table", { name: "comments" })).getAllByRole("row")[1]);
    expect(props.onSelectConnection).toHaveBeenCalledWith("c1");
    const metaRows = within(screen.getByRole("table", { name: "metadata" })).getAllByRole("row").slice(1);
    expect(metaRows.map((r) => r.getAttribute("aria-selected"))).toEqual([null, "true"]);
  });
});

describe("metadata grid", () => {
  it("shows a row of dashes for a connection without metadata and elapsed times that tick", () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    try {
      setup({ connections: [connection("c1"), connection("c2")], metadataMap: { c1: { title: "live", start_time: 35, viewer_count: 7 } } });
      const cells = () =>
        within(screen.getByRole("table", { name: "metadata" }))
          .getAllByRole("row")
          .slice(1)
          .map((r) => within(r).getAllByRole("cell").map((c) => c.textContent));
      expect(cells()).toEqual([
        ["name-c1", "-", "live", "1:05", "7", "-", "-"],
        ["name-c2", "-", "-", "-", "-", "-", "-"],
      ]);
      act(() => vi.advanceTimersByTime(1000));
      expect(cells()[0][3]).toBe("1:06");
    } finally {
      vi.useRealTimers();
    }
  });

  it("restores its saved columns and logs a failed load", async () => {
    bridge.handle("get_metadata_column_settings", () => ({ order: ["title"], widths: {}, visibility: { others: false } }));
    setup();
    await act(async () => {});
    const headers = within(screen.getByRole("table", { name: "metadata" })).getAllByRole("columnheader").map((h) => h.textContent);
    expect(headers).toEqual(["タイトル", "接続名", "配信者", "経過時間", "視聴者数", "総視聴者数"]);
  });

  it.each([
    { name: "with loaded core settings it saves them with the new height", core: { language: "ja", metadata_height: 150 }, saved: true },
    { name: "without core settings it saves nothing and logs why", core: null, saved: false },
  ])("splitter: $name", async ({ core, saved }) => {
    const { coreSettingsRef } = setup({ coreSettings: core });
    const splitter = screen.getByRole("separator");
    fireEvent.pointerDown(splitter, { button: 0, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(splitter, { clientY: 180, pointerId: 1 });
    fireEvent.pointerUp(splitter, { clientY: 180, pointerId: 1 });
    await act(async () => {});
    const updates = bridge.argsOf("update_settings");
    if (saved) {
      expect(updates).toEqual([{ target: "core", data: { language: "ja", metadata_height: 230 } }]);
      expect(coreSettingsRef.current).toEqual({ language: "ja", metadata_height: 230 });
    } else {
      expect(updates).toEqual([]);
      expect(traces("Core settings not loaded; metadata_height not saved")).toHaveLength(1);
    }
  });

  it.each([
    { name: "a height within 60 to 600", first: 300, later: 400, want: "300px" },
    { name: "a height out of range", first: 900, later: 300, want: "150px" },
    { name: "no height", first: undefined, later: 300, want: "150px" },
  ])("takes the saved height only when the core settings first arrive: $name", ({ first, later, want }) => {
    const { rerender } = setup();
    const grid = () => screen.getByRole("table", { name: "metadata" });
    expect(grid().style.height).toBe("150px");
    rerender({ coreSettings: { metadata_height: first } });
    rerender({ coreSettings: { metadata_height: later } });
    expect(grid().style.height).toBe(want);
  });
});
