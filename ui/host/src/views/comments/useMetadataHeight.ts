// The metadata grid's height: 150 px, or the saved one once the core settings
// arrive; the splitter changes it and saves it into the core settings. The
// save sends the whole core settings object, so it is skipped (and logged)
// while no copy of them has loaded: the height alone would replace them.
import { useCallback, useEffect, useRef, useState, type PointerEvent } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { CoreSettings, LiveRef } from "../../types";

export const DEFAULT_METADATA_HEIGHT = 150;
export const MIN_METADATA_HEIGHT = 60;
export const MAX_METADATA_HEIGHT = 600;

const clampHeight = (h: number) => Math.min(MAX_METADATA_HEIGHT, Math.max(MIN_METADATA_HEIGHT, h));

/** The core settings with `metadata_height` set, or null when there is no copy to build on. */
export function settingsWithHeight(current: CoreSettings | null, height: number): CoreSettings | null {
  return current ? { ...current, metadata_height: height } : null;
}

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
      const data = settingsWithHeight(coreSettingsRef.current, h);
      if (!data) {
        logger.warn("Core settings not loaded; metadata_height not saved", { metadata_height: h });
        return;
      }
      (coreSettingsRef as { current: CoreSettings | null }).current = data;
      invoke("update_settings", { target: "core", data }).catch((e) =>
        logger.error("Failed to save metadata_height", { error: errorText(e) }),
      );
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
