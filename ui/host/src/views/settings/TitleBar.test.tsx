import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";
import { SHELL_COMMANDS, SHELL_EVENTS, setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import { themePresets } from "../../theme/themes";
import { TitleBar } from "./TitleBar";

function show(bridge: FakeBridge, colors = themePresets.light) {
  setNativeBridge(bridge);
  const i18n = createI18n();
  render(
    <I18nextProvider i18n={i18n}>
      <TitleBar themeColors={colors} />
    </I18nextProvider>,
  );
  return bridge;
}

const windowCalls = (bridge: FakeBridge) => bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("plugin:window|"));

describe("TitleBar", () => {
  it("shows the product name until the window answers, then the window's title", async () => {
    let answer: (v: unknown) => void = () => {};
    const bridge = new FakeBridge().handle(SHELL_COMMANDS.windowTitle, () => new Promise((done) => (answer = done)));
    show(bridge);
    expect(screen.getByText("Plenicast")).toBeInTheDocument();
    await act(async () => answer("Plenicast v0.8.19 (ベータ版)"));
    expect(screen.getByText("Plenicast v0.8.19 (ベータ版)")).toBeInTheDocument();
  });

  it("switches to restore at the next resize after the window was maximised", async () => {
    let maximized = false;
    const bridge = show(new FakeBridge().handle(SHELL_COMMANDS.windowIsMaximized, () => maximized));
    await waitFor(() => expect(bridge.listenedEvents()).toContain(SHELL_EVENTS.windowResized));
    expect(screen.getByRole("button", { name: "最大化" })).toHaveTextContent("☐");
    maximized = true;
    await act(async () => bridge.emit(SHELL_EVENTS.windowResized, null));
    expect(screen.getByRole("button", { name: "元に戻す" })).toHaveTextContent("❐");
  });

  it("drags on a single press of the bar, toggles on its double click, and the buttons only act", async () => {
    const bridge = show(new FakeBridge());
    await act(async () => {});
    const bar = screen.getByText("Plenicast").parentElement!;
    bridge.calls.length = 0;
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.doubleClick(bar);
    expect(windowCalls(bridge)).toEqual([SHELL_COMMANDS.windowStartDragging, SHELL_COMMANDS.windowToggleMaximize]);

    bridge.calls.length = 0;
    for (const name of ["最小化", "最大化", "閉じる"]) {
      const button = screen.getByRole("button", { name });
      fireEvent.mouseDown(button, { button: 0, detail: 1 });
      fireEvent.doubleClick(button);
      fireEvent.click(button);
    }
    expect(windowCalls(bridge)).toEqual([
      SHELL_COMMANDS.windowMinimize,
      SHELL_COMMANDS.windowToggleMaximize,
      SHELL_COMMANDS.windowClose,
    ]);
  });

  it("paints the theme's title colours and a red close button while hovered", async () => {
    show(new FakeBridge());
    await act(async () => {});
    const bar = screen.getByText("Plenicast").parentElement!;
    expect(bar).toHaveStyle({ background: "#f5f5f5", color: "#000000" });
    const close = screen.getByRole("button", { name: "閉じる" });
    await userEvent.hover(close);
    expect(close).toHaveStyle({ background: "#dc2626", color: "#ffffff" });
  });

  it("logs a failed window operation", async () => {
    const bridge = show(
      new FakeBridge().handle(SHELL_COMMANDS.windowClose, () => {
        throw "the window is gone";
      }),
    );
    await userEvent.click(screen.getByRole("button", { name: "閉じる" }));
    await waitFor(() =>
      expect(bridge.argsOf("frontend_trace")).toContainEqual(
        expect.objectContaining({ level: "error", message: "close failed", fields: { error: "the window is gone" } }),
      ),
    );
  });
});
