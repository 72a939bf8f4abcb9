import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { INITIAL_RECORDER_STATUS } from "../frame/initialStatus";
import { idleRecorderBridge } from "../testing/records";
import type { RecorderStatus } from "../types";
import { RecordTab } from "./RecordTab";

const A = { connection_id: "00000000-0000-0000-0000-00000000000a", name: "YouTube 配信" };
const B = { connection_id: "00000000-0000-0000-0000-00000000000b", name: "ニコ生" };

async function renderTab(status: Partial<RecorderStatus>, canRecord: boolean) {
  const onStatusChange = vi.fn();
  const onError = vi.fn();
  await act(async () => {
    render(
      <RecordTab
        status={{ ...INITIAL_RECORDER_STATUS, ...status }}
        canRecord={canRecord}
        onStatusChange={onStatusChange}
        onError={onError}
      />,
    );
  });
  return { onStatusChange, onError };
}

const startButton = () => screen.getByRole("button", { name: "保存開始" });

describe("RecordTab states", () => {
  it.each([
    ["manual, connected", "manual", true, { label: true, startEnabled: true, hints: [] }],
    ["manual, link down", "manual", false, { label: true, startEnabled: false, hints: ["PLX に接続してから保存できます"] }],
    ["all, connected", "all", true, { label: false, startEnabled: false, hints: ["接続すると自動で保存が始まります"] }],
    ["all, link down", "all", false, { label: false, startEnabled: false, hints: ["接続すると自動で保存が始まります"] }],
  ] as const)("idle in %s", async (_what, mode, canRecord, expected) => {
    idleRecorderBridge();
    await renderTab({ mode }, canRecord);
    expect(screen.queryByPlaceholderText("ラベル（任意）") !== null).toBe(expected.label);
    expect(startButton()).toHaveProperty("disabled", !expected.startEnabled);
    for (const hint of ["PLX に接続してから保存できます", "接続すると自動で保存が始まります"]) {
      expect(screen.queryByText(hint) !== null).toBe((expected.hints as readonly string[]).includes(hint));
    }
    expect(screen.getByRole("button", { name: mode === "manual" ? "手動" : "全コメント" })).toHaveAttribute(
      "aria-pressed",
      "true",
    );
    expect(
      screen.getByText(
        mode === "manual" ? "「保存開始」を押したときだけコメントを保存します。" : "PLX 接続中のコメントをすべて自動保存します。",
      ),
    ).toBeInTheDocument();
  });

  it("shows the running recording with elapsed time, grouped count and the stop button, and locks the images box", async () => {
    idleRecorderBridge();
    await renderTab({ is_recording: true, comment_count: 1_234_567, elapsed_ms: 3_600_000, save_images: true }, false);
    expect(screen.getByText("保存中")).toBeInTheDocument();
    expect(screen.getByText("01:00:00")).toBeInTheDocument();
    expect(screen.getByText("1,234,567")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "■ 保存停止" })).toBeEnabled();
    expect(screen.queryByRole("button", { name: "保存開始" })).toBeNull();
    expect(screen.queryByPlaceholderText("ラベル（任意）")).toBeNull();
    expect(screen.getByRole("checkbox", { name: /画像も保存する/ })).toBeDisabled();
    expect(screen.getByRole("checkbox", { name: /画像も保存する/ })).toBeChecked();
  });

  it("hides the elapsed time while the status has none", async () => {
    idleRecorderBridge();
    await renderTab({ is_recording: true, elapsed_ms: null }, true);
    expect(screen.queryByText(/^\d\d:\d\d$/)).toBeNull();
  });
});

describe("RecordTab commands", () => {
  it("starts with null for an empty label and with the label as typed otherwise, and keeps the text", async () => {
    const bridge = idleRecorderBridge();
    const { onError } = await renderTab({}, true);
    await userEvent.click(startButton());
    await userEvent.type(screen.getByPlaceholderText("ラベル（任意）"), "  ");
    await userEvent.click(startButton());
    expect(bridge.argsOf("start_recording")).toEqual([{ label: null }, { label: "  " }]);
    expect(screen.getByPlaceholderText("ラベル（任意）")).toHaveValue("  ");
    expect(onError).toHaveBeenLastCalledWith(null);
  });

  it("sends the mode again when it is already active and merges it into the status", async () => {
    const bridge = idleRecorderBridge();
    const { onStatusChange, onError } = await renderTab({}, true);
    await userEvent.click(screen.getByRole("button", { name: "手動" }));
    await userEvent.click(screen.getByRole("button", { name: "全コメント" }));
    expect(bridge.argsOf("set_record_mode")).toEqual([{ mode: "manual" }, { mode: "all" }]);
    await waitFor(() => expect(onStatusChange).toHaveBeenLastCalledWith({ mode: "all" }));
    expect(onError).toHaveBeenLastCalledWith(null);
  });

  it("leaves the images box to the next status and shows a failure", async () => {
    const bridge = idleRecorderBridge().handle("set_save_images", () => {
      throw "設定失敗";
    });
    const { onError } = await renderTab({}, true);
    const box = screen.getByRole("checkbox", { name: /画像も保存する/ });
    await userEvent.click(box);
    expect(bridge.argsOf("set_save_images")).toEqual([{ enabled: true }]);
    expect(box).not.toBeChecked();
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith("設定失敗"));
  });

  it("lists the connections, excludes and includes them, and follows connections-updated", async () => {
    const bridge = idleRecorderBridge()
      .handle("get_known_connections", () => [A, B])
      .handle("get_excluded_connections", () => [B.connection_id, "gone-id"]);
    await renderTab({}, true);
    expect(screen.getByText("接続ごとの保存")).toBeInTheDocument();
    const boxA = screen.getByRole("checkbox", { name: "YouTube 配信" });
    const boxB = screen.getByRole("checkbox", { name: /ニコ生/ });
    expect(boxA).toBeChecked();
    expect(boxB).not.toBeChecked();
    expect(screen.getByText("ニコ生")).toHaveClass("line-through");
    expect(screen.getAllByText("除外")).toHaveLength(1);

    await userEvent.click(boxA);
    await userEvent.click(boxB);
    expect(bridge.argsOf("set_connection_excluded")).toEqual([
      { connectionId: A.connection_id, excluded: true },
      { connectionId: B.connection_id, excluded: false },
    ]);
    await waitFor(() => expect(screen.getByRole("checkbox", { name: /YouTube 配信/ })).not.toBeChecked());
    expect(screen.getByRole("checkbox", { name: "ニコ生" })).toBeChecked();

    act(() => bridge.emit("connections-updated", []));
    expect(screen.queryByText("接続ごとの保存")).toBeNull();
  });

  it("keeps its lists when their first loads fail", async () => {
    idleRecorderBridge()
      .handle("get_known_connections", () => {
        throw "x";
      })
      .handle("get_excluded_connections", () => {
        throw "y";
      });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { onError } = await renderTab({}, true);
    expect(screen.queryByText("接続ごとの保存")).toBeNull();
    expect(error).toHaveBeenCalledTimes(2);
    expect(onError).not.toHaveBeenCalled();
  });
});
