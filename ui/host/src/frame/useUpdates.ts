// The state of the updates tab: the offered host update, the check and the
// download-and-apply flows, and the status line. It lives in the frame, so the
// tab shows the same offer and message each time it is opened.
import { useCallback, useRef, useState } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { UpdateInfo } from "../types";

/** A status line kept as its key, so it follows a language switch. */
export interface Message {
  key: string;
  values?: Record<string, string>;
}

export function useUpdates(onUpdateFound: () => void) {
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [checkingUpdate, setCheckingUpdate] = useState(false);
  const [downloadingUpdate, setDownloadingUpdate] = useState(false);
  const [updateMessage, setUpdateMessage] = useState<Message | null>(null);
  const downloadingRef = useRef(false);

  /** Start-up and manual checks differ in what "no update" and a failure do. */
  const checkForUpdates = useCallback(
    async (manual: boolean) => {
      setCheckingUpdate(true);
      try {
        const info = await invoke<UpdateInfo | null>("check_for_updates");
        if (info) {
          setUpdateInfo(info);
          onUpdateFound();
          setUpdateMessage({ key: "app.updateAvailable", values: { version: info.version, channel: info.channel } });
        } else {
          if (manual) setUpdateInfo(null);
          setUpdateMessage({ key: "app.upToDate" });
        }
      } catch (e) {
        const error = errorText(e);
        if (manual) {
          logger.error("Failed to check for updates", { error });
          setUpdateMessage({ key: "app.updateCheckFailed", values: { error } });
        } else {
          logger.error("Failed startup update check", { error });
        }
      } finally {
        setCheckingUpdate(false);
      }
    },
    [onUpdateFound],
  );

  const downloadAndApplyUpdate = useCallback(async () => {
    if (!updateInfo || downloadingRef.current) return;
    downloadingRef.current = true;
    setDownloadingUpdate(true);
    setUpdateMessage({ key: "app.downloadingUpdate" });
    try {
      const zipPath = await invoke<string>("download_core_update", {
        version: updateInfo.version,
        channel: updateInfo.channel,
        sha256: updateInfo.sha256,
      });
      setUpdateMessage({ key: "app.applyingUpdate" });
      // A successful apply ends the program, whether or not its answer still
      // arrives: the view stays busy, so nothing can start a second apply.
      await invoke("apply_core_update", { zipPath });
    } catch (e) {
      const error = errorText(e);
      logger.error("Failed to download or apply update", { error });
      setUpdateMessage({ key: "app.updateFailed", values: { error } });
      downloadingRef.current = false;
      setDownloadingUpdate(false);
    }
  }, [updateInfo]);

  return { updateInfo, checkingUpdate, downloadingUpdate, updateMessage, checkForUpdates, downloadAndApplyUpdate };
}
