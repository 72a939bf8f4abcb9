// The page's diagnostics: stack places, source maps, the logger, the window
// hooks and the error boundary.
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { SourceMapGenerator } from "source-map-js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "@plx/shared/ErrorBoundary";
import { createPageLogger, installGlobalErrorHooks, logger, reportPageError } from "@plx/shared/logger";
import { setNativeBridge } from "@plx/shared/native";
import { clearSourceMapCache, resolveSourceLocation } from "@plx/shared/sourceMaps";
import { parseStackLocation, stackHeaderLines } from "@plx/shared/stackLocation";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../i18n";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge();
  setNativeBridge(bridge);
  clearSourceMapCache();
});
afterEach(() => vi.unstubAllGlobals());

const traces = () => bridge.argsOf("frontend_trace");
const waitForTraces = (n: number) => waitFor(() => expect(traces()).toHaveLength(n));

describe("parseStackLocation", () => {
  it.each([
    {
      name: "a named frame of the compiled script",
      stack: "Error: x\n    at handleClick (plx://app/assets/index.js:12:345)",
      skip: 1,
      want: { file: "/assets/index.js", line: 12, column: 345, function: "handleClick" },
    },
    {
      name: "an anonymous frame below /src/",
      stack: "Error\n    at http://localhost:5173/src/components/Panel:5:7",
      skip: 1,
      want: { file: "src/components/Panel", line: 5, column: 7 },
    },
    {
      name: "a checkout that sits in a folder named src",
      stack: "Error\n    at f (/home/me/src/plenicast/ui/host/src/views/Panel.tsx:5:7)",
      skip: 1,
      want: { file: "src/views/Panel.tsx", line: 5, column: 7, function: "f" },
    },
    {
      name: "frames with a zero line or column and without a place are skipped",
      stack: "Error\n    at a (http://h/a.js:0:3)\n    at b (http://h/b.js:4:0)\n    at c (native)\n    at d (http://h/d.js:1:2)",
      skip: 1,
      want: { file: "/d.js", line: 1, column: 2, function: "d" },
    },
    {
      name: "a drive letter path, percent-decoded",
      stack: "    at f (file:///C:/work/my%20app.js:3:4)",
      skip: 0,
      want: { file: "C:/work/my app.js", line: 3, column: 4, function: "f" },
    },
    {
      name: "the system web view's frames",
      stack: "pageLog@plx://app/assets/index.js:1:2\nonClick@plx://app/assets/index.js:3:4",
      skip: 1,
      want: { file: "/assets/index.js", line: 3, column: 4, function: "onClick" },
    },
    {
      name: "an anonymous frame of the system web view",
      stack: "@plx://app/assets/index.js:7:8",
      skip: 0,
      want: { file: "/assets/index.js", line: 7, column: 8 },
    },
    { name: "nothing usable", stack: "Error: x\n    at <anonymous>", skip: 0, want: undefined },
  ])("$name", ({ stack, skip, want }) => {
    expect(parseStackLocation(stack, skip)).toEqual(want);
  });

  it.each([
    ["Error: x\n    at f (a.js:1:2)", 1],
    ["f@a.js:1:2\ng@a.js:3:4", 0],
  ])("counts the header lines of %j", (stack, want) => {
    expect(stackHeaderLines(stack)).toBe(want);
  });
});

describe("resolveSourceLocation", () => {
  const mapOf = () => {
    const generator = new SourceMapGenerator({ file: "index.js" });
    generator.addMapping({ generated: { line: 12, column: 344 }, original: { line: 40, column: 4 }, source: "src/Panel" });
    return generator.toJSON();
  };

  it("maps a compiled place through its map, fetched once for all records", async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify(mapOf()), { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    const place = { file: "/assets/index.js", line: 12, column: 345, function: "handleClick" };
    const [a, b] = await Promise.all([resolveSourceLocation(place), resolveSourceLocation(place)]);
    expect(a).toEqual({ file: "src/Panel", line: 40, column: 5, function: "handleClick" });
    expect(b).toEqual(a);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(fetchMock).toHaveBeenCalledWith("/assets/index.js.map");
  });

  it("keeps the place when the map is missing, and does not ask again", async () => {
    const fetchMock = vi.fn(async () => new Response("", { status: 404 }));
    vi.stubGlobal("fetch", fetchMock);
    const place = { file: "/assets/index.js", line: 1, column: 2 };
    expect(await resolveSourceLocation(place)).toEqual(place);
    expect(await resolveSourceLocation(place)).toEqual(place);
    expect(fetchMock).toHaveBeenCalledTimes(1);
  });

  it.each([{ file: "src/App.tsx", line: 1, column: 1 }, { file: "/other/x.js", line: 1, column: 1 }])(
    "leaves $file alone",
    async (place) => {
      const fetchMock = vi.fn();
      vi.stubGlobal("fetch", fetchMock);
      expect(await resolveSourceLocation(place)).toEqual(place);
      expect(fetchMock).not.toHaveBeenCalled();
    },
  );
});

describe("page logger", () => {
  it("records its caller's place, not its own", async () => {
    const log = createPageLogger();
    function loadThing() {
      log("warn", "slow", { ms: 5 });
      logger.error("failed", { error: "x" });
    }
    loadThing();
    await waitForTraces(2);
    for (const record of traces()) {
      expect(record.source).toMatchObject({ file: "src/shared/diagnostics.test.tsx", function: "loadThing" });
    }
    expect(traces()[0]).toMatchObject({ level: "warn", message: "slow", fields: { ms: 5 } });
    expect(traces()[1]).toMatchObject({ level: "error", message: "failed", fields: { error: "x" } });
  });

  it("sends null fields when there are none and never throws when sending fails", async () => {
    bridge.handle("frontend_trace", () => {
      throw "down";
    });
    expect(() => logger.info("x")).not.toThrow();
    await waitForTraces(1);
    expect(traces()[0].fields).toBeNull();
  });
});

describe("uncaught failures", () => {
  it.each([
    {
      name: "a rejection with a text",
      reason: "boom",
      want: { message: "Unhandled promise rejection", fields: { errorString: "boom", stack: null }, source: null },
    },
    {
      name: "a rejection with an error object",
      reason: Object.assign(new TypeError("x"), { stack: "TypeError: x\n    at f (http://h/src/a.ts:2:3)" }),
      want: {
        message: "Unhandled promise rejection",
        fields: { errorString: "TypeError: x" },
        source: { file: "src/a.ts", line: 2, column: 3, function: "f" },
      },
    },
  ])("$name is reported", async ({ reason, want }) => {
    reportPageError("Unhandled promise rejection", reason);
    await waitForTraces(1);
    expect(traces()[0]).toMatchObject({ level: "error", ...want });
    expect((traces()[0].fields as Record<string, unknown>).url).toBe(window.location.href);
  });

  it("reports window errors and rejections through the hooks until they are removed", async () => {
    const remove = installGlobalErrorHooks(window);
    window.dispatchEvent(new ErrorEvent("error", { message: "bad click", error: new Error("bad click") }));
    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(rejection, "reason", { value: "boom" });
    window.dispatchEvent(rejection);
    await waitForTraces(2);
    expect(traces().map((r) => r.message)).toEqual(["Unhandled window error: bad click", "Unhandled promise rejection"]);
    remove();
    window.dispatchEvent(new ErrorEvent("error", { message: "later" }));
    await new Promise((r) => setTimeout(r, 10));
    expect(traces()).toHaveLength(2);
  });
});

describe("ErrorBoundary", () => {
  it("shows the panel in the page's language, reports the failure and draws again on Retry", async () => {
    let fail = true;
    function View() {
      if (fail) throw new Error("draw failed");
      return <p>drawn</p>;
    }
    const i18n = createI18n();
    await i18n.changeLanguage("en");
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <I18nextProvider i18n={i18n}>
        <ErrorBoundary>
          <View />
        </ErrorBoundary>
      </I18nextProvider>,
    );
    expect(screen.getByText("An unexpected error occurred")).toBeInTheDocument();
    await waitForTraces(1);
    expect(traces()[0]).toMatchObject({ level: "error", message: "Unhandled React error: Error: draw failed" });
    const fields = traces()[0].fields as Record<string, unknown>;
    expect(typeof fields.stack).toBe("string");
    expect(typeof fields.componentStack).toBe("string");

    fail = false;
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(screen.getByText("drawn")).toBeInTheDocument();
  });
});
