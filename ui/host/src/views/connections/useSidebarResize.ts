// The panel's width: 320 px until the core settings first arrive with a stored
// width in range, then changed only by dragging the resize strip, which saves
// the new width into the core settings (once they have loaded).
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { saveCoreSetting } from "../../frame/coreSettingsSave";
import type { CoreSettings } from "../../types";
import { SIDEBAR_WIDTH, clampSidebarWidth, storedSidebarWidth } from "./connectionRules";

export function useSidebarResize(coreSettings: CoreSettings | null, coreSettingsRef: { current: CoreSettings | null }) {
  const [width, setWidth] = useState<number>(SIDEBAR_WIDTH.initial);
  const widthRef = useRef(width);
  widthRef.current = width;
  const storedApplied = useRef(false);
  const endResize = useRef<(() => void) | null>(null);

  useEffect(() => {
    if (storedApplied.current || !coreSettings) return;
    storedApplied.current = true;
    const stored = storedSidebarWidth(coreSettings.sidebar_width);
    if (stored !== null) setWidth(stored);
  }, [coreSettings]);

  useEffect(() => () => endResize.current?.(), []);

  const startResize = (e: ReactMouseEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startWidth = widthRef.current;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";

    const onMove = (m: MouseEvent) => setWidth(clampSidebarWidth(startWidth + m.clientX - startX));
    const stop = () => {
      document.removeEventListener("mousemove", onMove);
      document.removeEventListener("mouseup", onUp);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      endResize.current = null;
    };
    const onUp = (m: MouseEvent) => {
      const finalWidth = clampSidebarWidth(startWidth + m.clientX - startX);
      stop();
      setWidth(finalWidth);
      saveCoreSetting(coreSettingsRef, "sidebar_width", finalWidth);
    };
    document.addEventListener("mousemove", onMove);
    document.addEventListener("mouseup", onUp);
    endResize.current = stop;
  };

  return { width, startResize };
}
