import "@plx/shared/testing/pageTestSetup";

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
