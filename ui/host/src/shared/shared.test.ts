// The shared page modules are tested from the host workspace, which has the test tools.
import { afterEach, describe, expect, it } from "vitest";
import { errorText, invoke, setNativeBridge } from "@plx/shared/native";
import { isSafeImageUrl } from "@plx/shared/safeUrl";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";

afterEach(() => setNativeBridge(null));

describe("native bridge", () => {
  it.each([
    { name: "a plain error text", thrown: "Command x not found", want: "Command x not found" },
    { name: "an Error", thrown: new Error("boom"), want: "boom" },
    { name: "an object", thrown: { code: 1 }, want: '{"code":1}' },
  ])("rejects with the text of $name", async ({ thrown, want }) => {
    setNativeBridge(new FakeBridge().handle("x", () => Promise.reject(thrown)));
    await expect(invoke("x")).rejects.toBe(want);
  });

  it("rejects instead of throwing when no bridge is present", async () => {
    await expect(invoke("get_connections")).rejects.toBe("native bridge is not available");
  });

  it("sends an empty object for a command without arguments", async () => {
    const bridge = new FakeBridge();
    setNativeBridge(bridge);
    await invoke("get_sites");
    expect(bridge.calls).toEqual([{ cmd: "get_sites", args: {} }]);
  });

  it("turns unknown values into text", () => {
    expect(errorText(undefined)).toBe("undefined");
  });
});

describe("image addresses", () => {
  it.each([
    ["https://a.example/x.png", true],
    ["HTTP://a.example/x.png", true],
    ["data:image/png;base64,AAAA", true],
    ["data:text/html,<script>", false],
    ["javascript:alert(1)", false],
    [" https://a.example/x.png", false],
    ["file:///etc/passwd", false],
    ["//a.example/x.png", false],
    [undefined, false],
  ])("%s is safe: %s", (url, want) => {
    expect(isSafeImageUrl(url)).toBe(want);
  });
});
