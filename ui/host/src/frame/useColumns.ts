// A grid's columns: restored from a saved layout, relabelled on a language
// change, and saved after every change the grid makes. `useColumns` is the
// comment table's.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@plx/shared/native";
import type { Column, ColumnSettings } from "../types";
import {
  DEFAULT_COLUMNS,
  columnsToSettings,
  defaultColumns,
  relabelColumns,
  restoreColumns,
  type ColumnDefault,
} from "./columns";

/** `defaults` and `save` must keep their identity for the grid's life. */
export function useColumnLayout(defaults: readonly ColumnDefault[], save: (settings: ColumnSettings) => void) {
  const { t, i18n } = useTranslation();
  const [columns, setColumnsState] = useState<Column[]>(() => defaultColumns(t, defaults));
  const columnsRef = useRef<Column[]>(columns);

  const setColumns = useCallback((cols: Column[]) => {
    columnsRef.current = cols;
    setColumnsState(cols);
  }, []);

  const restoreSavedColumns = useCallback(
    (saved: ColumnSettings) => setColumns(restoreColumns(saved, (key) => i18n.t(key), defaults)),
    [i18n, setColumns, defaults],
  );

  const language = i18n.resolvedLanguage ?? i18n.language;
  useEffect(() => {
    setColumns(relabelColumns(columnsRef.current, t, defaults));
  }, [language, t, setColumns, defaults]);

  const saveColumns = useCallback(
    (cols: Column[]) => {
      setColumns(cols);
      save(columnsToSettings(cols));
    },
    [setColumns, save],
  );
  const onColumnResize = useCallback(
    (key: string, width: number) => saveColumns(columnsRef.current.map((c) => (c.key === key ? { ...c, width } : c))),
    [saveColumns],
  );
  const onColumnVisibilityChange = useCallback(
    (key: string, visible: boolean) =>
      saveColumns(
        columnsRef.current.map((c) => (c.key === key && (visible || c.hideable !== false) ? { ...c, visible } : c)),
      ),
    [saveColumns],
  );
  const onColumnOrderChange = useCallback((cols: Column[]) => saveColumns([...cols]), [saveColumns]);

  return { columns, restoreSavedColumns, onColumnResize, onColumnVisibilityChange, onColumnOrderChange };
}

// A failed save is left to the page's unhandled-rejection hook.
const saveCommentColumns = (settings: ColumnSettings) => void invoke("save_column_settings", { settings });

export function useColumns() {
  return useColumnLayout(DEFAULT_COLUMNS, saveCommentColumns);
}
