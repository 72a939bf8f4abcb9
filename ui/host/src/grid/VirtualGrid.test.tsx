import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createRef } from "react";
import { describe, expect, it, onTestFinished, vi } from "vitest";
import { HEIGHT_CAP_PX } from "./constants";
import { VISIBILITY_POPUP_TITLE } from "./GridHeader";
import { VirtualGrid, type VirtualGridHandle, type VirtualGridProps } from "./VirtualGrid";

interface Item {
  id: string;
}
const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}` }));
const COLUMNS = [
  { key: "id", label: "ID", width: 100 },
  { key: "note", label: "Note", width: 80, hideable: false },
  { key: "extra", label: "Extra", width: 60, visible: false },
];

function mount(props: Partial<VirtualGridProps<Item>> = {}) {
  const ref = createRef<VirtualGridHandle>();
  const view = render(<VirtualGrid<Item> ref={ref} aria-label="grid" data={[]} columns={COLUMNS} {...props} />);
  const box = screen.getByRole("table", { name: "grid" });
  return { ref, box, ...view };
}

/** Gives the box a layout: jsdom lays out nothing. */
function layOut(box: HTMLElement, viewport: number, contentHeight: () => number) {
  let top = 0;
  Object.defineProperty(box, "clientHeight", { configurable: true, get: () => viewport });
  Object.defineProperty(box, "scrollHeight", { configurable: true, get: () => contentHeight() });
  Object.defineProperty(box, "scrollTop", {
    configurable: true,
    get: () => top,
    set: (v: number) => {
      top = Math.max(0, Math.min(v, contentHeight() - viewport));
    },
  });
  return {
    scrollTo(v: number) {
      box.scrollTop = v;
      fireEvent.scroll(box);
    },
  };
}

const drawnIds = (box: HTMLElement) =>
  within(box)
    .queryAllByRole("row")
    .slice(1)
    .map((r) => r.textContent?.slice(0, 10));

describe("VirtualGrid", () => {
  it("draws nothing for an empty list and scrolls nowhere", () => {
    const { ref, box } = mount();
    const spy = vi.spyOn(box, "scrollTop", "set");
    act(() => ref.current?.scrollToBottom());
    expect(drawnIds(box)).toEqual([]);
    expect(spy).not.toHaveBeenCalled();
    expect(within(box).getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["ID", "Note"]);
  });

  it.each([
    { name: "at the top without auto-follow", follow: false, want: ["r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"] },
    { name: "at the end with auto-follow", follow: true, want: ["r992", "r993", "r994", "r995", "r996", "r997", "r998", "r999"] },
  ])("draws only the rows near the viewport: $name", ({ follow, want }) => {
    const { box } = mount({ data: items(1000), autoScrollEnabled: follow });
    // With no layout the viewport is 0 px: the overscan of 300 px shows 8 rows of 41 px.
    expect(drawnIds(box)).toEqual(want);
  });

  // 800,000 rows of 41 px are taller than the cap.
  it("moves by true pixels under the wheel when the list is taller than the cap", () => {
    const data = items(800_000);
    const { ref, box } = mount({ data, autoScrollEnabled: false });
    layOut(box, 600, () => HEIGHT_CAP_PX);
    act(() => {
      fireEvent.wheel(box, { deltaY: 41 * 1000 });
    });
    fireEvent.scroll(box);
    expect(drawnIds(box)[0]).toBe(`r${1000 - 8}`);
    act(() => {
      fireEvent.wheel(box, { deltaY: 3, deltaMode: 1 });
    });
    fireEvent.scroll(box);
    expect(drawnIds(box)[0]).toBe(`r${1001 - 8}`);

    act(() => ref.current?.scrollToIndex(799_999));
    fireEvent.scroll(box);
    expect(drawnIds(box).at(-1)).toBe("r799999");
    expect(box.scrollTop).toBe(HEIGHT_CAP_PX - 600);
  });

  const twoFrames = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

  it("tells the owner when the user scrolls up away from the bottom, never for its own scrolls", async () => {
    // The user's input counts for a short while; the page's clock stands still
    // so that a loaded machine's slow frames do not end that while.
    const clock = vi.spyOn(performance, "now").mockReturnValue(1000);
    onTestFinished(() => clock.mockRestore());
    const onDetached = vi.fn();
    const onAtBottom = vi.fn();
    const { ref, box, rerender } = mount({ data: items(100), onUserDetachedFromBottom: onDetached, onAtBottomChange: onAtBottom });
    const layout = layOut(box, 400, () => 4100);
    act(() => ref.current?.scrollToBottom());
    layout.scrollTo(0);
    expect(onDetached).not.toHaveBeenCalled();
    expect(onAtBottom).toHaveBeenLastCalledWith(false);

    layout.scrollTo(3700);
    expect(onAtBottom).toHaveBeenLastCalledWith(true);
    fireEvent.wheel(box, { deltaY: -30 });
    rerender(<VirtualGrid<Item> ref={ref} aria-label="grid" data={items(101)} columns={COLUMNS} onUserDetachedFromBottom={onDetached} onAtBottomChange={onAtBottom} />);
    // The new row made the grid follow the bottom by itself; its scroll window passes.
    await twoFrames();
    layout.scrollTo(3670);
    expect(onDetached).not.toHaveBeenCalled();
    layout.scrollTo(3600);
    expect(onDetached).toHaveBeenCalledTimes(1);
  });

  it("keeps drawing when rows are taken away after the measuring layer measured them", () => {
    const height = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(41);
    try {
      const { box, rerender } = mount({ data: items(20) });
      layOut(box, 300, () => 20 * 41);
      // The replay's retraction takes most rows away at once.
      rerender(<VirtualGrid<Item> aria-label="grid" data={items(3)} columns={COLUMNS} />);
      expect(drawnIds(box)).toEqual(["r0", "r1", "r2"]);
    } finally {
      height.mockRestore();
    }
  });

  it("selects a clicked row and reports right clicks", () => {
    const onSelect = vi.fn();
    const onMenu = vi.fn();
    const data = items(3);
    const { box } = mount({ data, onItemSelect: onSelect, onRowContextMenu: onMenu });
    const row = () => within(box).getAllByRole("row")[2];
    fireEvent.click(row());
    expect(onSelect).toHaveBeenCalledWith(1, data[1]);
    expect(row()).toHaveAttribute("aria-selected", "true");
    expect(row().style.background).toBe("rgb(38, 70, 83)");
    fireEvent.contextMenu(row());
    expect(onMenu).toHaveBeenCalledWith(data[1], expect.anything());
  });

  it("colours rows by their colour rules", () => {
    const colored = { id: "a", colorInfo: { getBackColor: () => "rgb(1, 2, 3)", getTextColor: () => "rgb(4, 5, 6)", getFontSize: () => "20px", getFontWeight: () => undefined } };
    render(<VirtualGrid aria-label="c" data={[colored, { id: "b", backgroundColor: "rgb(7, 8, 9)" }]} columns={COLUMNS} />);
    const [first, second] = within(screen.getByRole("table", { name: "c" })).getAllByRole("row").slice(1);
    expect([first.style.background, first.style.color, first.style.fontSize, first.style.fontWeight]).toEqual(["rgb(1, 2, 3)", "rgb(4, 5, 6)", "20px", ""]);
    expect([second.style.background, second.style.color]).toEqual(["rgb(7, 8, 9)", "inherit"]);
  });
});

describe("VirtualGrid header", () => {
  it("never resizes a column below 50 px", () => {
    const onResize = vi.fn();
    const { box } = mount({ onColumnResize: onResize });
    const handle = box.querySelector('[data-resize-handle="id"]')!;
    fireEvent.pointerDown(handle, { button: 0, clientX: 100 });
    fireEvent.pointerMove(handle, { clientX: 130 });
    fireEvent.pointerMove(handle, { clientX: 30 });
    fireEvent.pointerUp(handle, { clientX: 30 });
    fireEvent.pointerMove(handle, { clientX: 300 });
    expect(onResize.mock.calls).toEqual([
      ["id", 130],
      ["id", 50],
    ]);
  });

  it("opens the visibility popup on a right click and closes it on a click elsewhere without changes", () => {
    const onVisibility = vi.fn();
    const { box } = mount({ onColumnVisibilityChange: onVisibility });
    fireEvent.contextMenu(within(box).getAllByRole("columnheader")[0]);
    const popup = screen.getByRole("dialog", { name: VISIBILITY_POPUP_TITLE });
    const boxes = within(popup).getAllByRole("checkbox");
    expect(boxes.map((b) => [(b as HTMLInputElement).checked, (b as HTMLInputElement).disabled])).toEqual([
      [true, false],
      [true, true],
      [false, false],
    ]);
    fireEvent.click(boxes[2]);
    expect(onVisibility).toHaveBeenCalledWith("extra", true);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onVisibility).toHaveBeenCalledTimes(1);
  });

  it("reorders by dragging a label onto another column, hidden columns included", () => {
    const onOrder = vi.fn();
    const { box } = mount({ columns: [COLUMNS[2], COLUMNS[0], COLUMNS[1]], onColumnOrderChange: onOrder });
    const [id, note] = within(box).getAllByRole("columnheader");
    const rect = (left: number, width: number) => ({ left, right: left + width, top: 0, bottom: 20, width, height: 20, x: left, y: 0, toJSON: () => ({}) });
    id.getBoundingClientRect = () => rect(0, 100);
    note.getBoundingClientRect = () => rect(100, 80);
    fireEvent.pointerDown(note, { button: 0, clientX: 120 });
    fireEvent.pointerMove(note, { clientX: 20 });
    expect(screen.getByText("Note", { selector: "[aria-hidden] *, [aria-hidden]" })).toBeInTheDocument();
    fireEvent.pointerUp(note, { clientX: 20 });
    expect(onOrder.mock.calls[0][0].map((c: { key: string }) => c.key)).toEqual(["extra", "note", "id"]);

    fireEvent.pointerDown(note, { button: 0, clientX: 120 });
    fireEvent.pointerUp(note, { clientX: 150 });
    fireEvent.pointerDown(note, { button: 0, clientX: 120 });
    fireEvent.pointerUp(note, { clientX: 900 });
    expect(onOrder).toHaveBeenCalledTimes(1);
  });
});
