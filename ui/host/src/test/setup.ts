import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { setNativeBridge } from "@plx/shared/native";

// waitFor and findBy give up after a second by default; beside the native
// test programs a loaded machine takes longer than that to draw a view.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  cleanup();
  setNativeBridge(null);
});

// jsdom has no PointerEvent; a MouseEvent with a pointer id stands in, so
// pointer handlers see buttons and coordinates.
if (typeof window.PointerEvent === "undefined") {
  class PointerEventStandIn extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  window.PointerEvent = PointerEventStandIn as unknown as typeof PointerEvent;
}
