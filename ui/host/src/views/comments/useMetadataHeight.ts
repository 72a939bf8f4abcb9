// The metadata grid's height: 150 px, or the saved one once the core settings
// arrive; the splitter changes it and saves it into the core settings (once
// they have loaded).
import { useCallback, useEffect, useRef, useState, type PointerEvent } from "react";
import { saveCoreSetting } from "../../frame/coreSettingsSave";
import type { CoreSettings, LiveRef } from "../../types";

export const DEFAULT_METADATA_HEIGHT = 150;
export const MIN_METADATA_HEIGHT = 60;
export const MAX_METADATA_HEIGHT = 600;

const clampHeight = (h: number) => Math.min(MAX_METADATA_HEIGHT, Math.max(MIN_METADATA_HEIGHT, h));

export function useMetadataHeight(coreSettings: CoreSettings | null, coreSettingsRef: LiveRef<CoreSettings | null>) {
  const [height, setHeight] = useState(DEFAULT_METADATA_HEIGHT);
  const applied = useRef(false);
  const heightRef = useRef(height);
  heightRef.current = height;

  useEffect(() => {
    if (applied.current || !coreSettings) return;
    applied.current = true;
    const saved = coreSettings.metadata_height;
    if (typeof saved === "number" && saved >= MIN_METADATA_HEIGHT && saved <= MAX_METADATA_HEIGHT) setHeight(saved);
  }, [coreSettings]);

  const save = useCallback(
    (h: number) => {
      // The frame's live copy: the save puts the new height into it.
      saveCoreSetting(coreSettingsRef as { current: CoreSettings | null }, "metadata_height", h);
    },
    [coreSettingsRef],
  );

  const startDrag = useCallback(
    (e: PointerEvent<HTMLDivElement>) => {
      if (e.button !== 0) return;
      e.preventDefault();
      const el = e.currentTarget;
      el.setPointerCapture?.(e.pointerId);
      const startY = e.clientY;
      const startHeight = heightRef.current;
      const move = (ev: globalThis.PointerEvent) => setHeight(clampHeight(startHeight + ev.clientY - startY));
      const end = (ev: globalThis.PointerEvent) => {
        el.removeEventListener("pointermove", move);
        el.removeEventListener("pointerup", end);
        el.removeEventListener("pointercancel", end);
        const h = clampHeight(startHeight + ev.clientY - startY);
        setHeight(h);
        save(h);
      };
      el.addEventListener("pointermove", move);
      el.addEventListener("pointerup", end);
      el.addEventListener("pointercancel", end);
    },
    [save],
  );

  return { height, startDrag };
}
