// The metadata grid's columns: loaded when the view starts, saved after every
// change, failures logged.
import { useEffect } from "react";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { ColumnDefault } from "../../frame/columns";
import { useColumnLayout } from "../../frame/useColumns";
import type { ColumnSettings } from "../../types";

const column = (key: string, labelKey: string, width: number): ColumnDefault => ({
  key,
  labelKey,
  width,
  visible: true,
  resizable: true,
});

export const METADATA_COLUMNS: readonly ColumnDefault[] = [
  column("connection_name", "commentsTab.columnConnectionName", 120),
  column("broadcaster_name", "commentsTab.columnBroadcaster", 120),
  column("title", "commentsTab.columnTitle", 300),
  column("elapsed_time", "commentsTab.columnElapsedTime", 90),
  column("viewer_count", "commentsTab.columnViewerCount", 90),
  column("total_viewer_count", "commentsTab.columnTotalViewerCount", 100),
  column("others", "commentsTab.columnOthers", 200),
];

const saveMetadataColumns = (settings: ColumnSettings) =>
  void invoke("save_metadata_column_settings", { settings }).catch((e) =>
    logger.error("save_metadata_column_settings failed", { error: errorText(e) }),
  );

export function useMetadataColumns() {
  const layout = useColumnLayout(METADATA_COLUMNS, saveMetadataColumns);
  const { restoreSavedColumns } = layout;
  useEffect(() => {
    invoke<ColumnSettings | null>("get_metadata_column_settings").then(
      (saved) => {
        if (saved) restoreSavedColumns(saved);
      },
      (e) => logger.error("get_metadata_column_settings failed", { error: errorText(e) }),
    );
  }, [restoreSavedColumns]);
  return layout;
}
