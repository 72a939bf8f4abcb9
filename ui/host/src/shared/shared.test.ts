// The shared page modules are tested from the host workspace, which has the test tools.
import { afterEach, describe, expect, it } from "vitest";
import { errorText, invoke, setNativeBridge } from "@plx/shared/native";
import { callerFromStack, logger } from "@plx/shared/logger";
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

describe("page logger", () => {
  it.each([
    {
      name: "V8 frames",
      stack: "Error\n    at log (http://x/logger.ts:10:5)\n    at loadThing (http://x/src/App.tsx:42:7)",
      want: { file: "http://x/src/App.tsx", line: 42, column: 7, function: "loadThing" },
    },
    {
      name: "WebKit frames",
      stack: "log@plx://app/assets/logger.js:1:2\nonClick@plx://app/assets/index.js:3:4",
      want: { file: "plx://app/assets/index.js", line: 3, column: 4, function: "onClick" },
    },
    {
      name: "anonymous frames",
      stack: "Error\n    at http://x/src/a.ts:5:6",
      want: { file: "http://x/src/a.ts", line: 5, column: 6 },
    },
  ])("finds the caller in $name", ({ stack, want }) => {
    expect(callerFromStack(stack)).toEqual(want);
  });

  it("never rejects when the trace cannot be sent", async () => {
    setNativeBridge(new FakeBridge().handle("frontend_trace", () => Promise.reject("down")));
    expect(() => logger.error("x", { a: 1 })).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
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
