import { describe, expect, it } from "vitest";
import { installErrorHooks, reportFrontendError } from "./errorHooks";
import { installBridge } from "./testing/records";

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("page error reports", () => {
  it("sends the error's stack, text and the page address as fields of an error record", () => {
    const bridge = installBridge();
    const error = new TypeError("x is undefined");
    reportFrontendError("Unhandled promise rejection", error);
    expect(bridge.argsOf("frontend_trace")).toEqual([
      {
        level: "error",
        message: "Unhandled promise rejection",
        fields: { stack: error.stack, errorString: "TypeError: x is undefined", url: window.location.href },
      },
    ]);
  });

  it("reports window script errors and unhandled rejections until removed; a failing trace is dropped", async () => {
    const bridge = installBridge().handle("frontend_trace", () => {
      throw "gone";
    });
    const remove = installErrorHooks(window);
    window.dispatchEvent(new ErrorEvent("error", { message: "boom" }));
    const rejection = new Event("unhandledrejection") as PromiseRejectionEvent;
    Object.defineProperty(rejection, "reason", { value: "plain reason" });
    window.dispatchEvent(rejection);
    window.dispatchEvent(new Event("error"));
    remove();
    window.dispatchEvent(new ErrorEvent("error", { message: "after" }));
    await flush();
    const sent = bridge.argsOf("frontend_trace");
    expect(sent.map((a) => a.message)).toEqual(["Unhandled window error: boom", "Unhandled promise rejection"]);
    expect((sent[0].fields as { errorString: string }).errorString).toBe("Error: boom");
    expect((sent[1].fields as { stack: unknown; errorString: string })).toMatchObject({
      stack: null,
      errorString: "plain reason",
    });
  });
});
