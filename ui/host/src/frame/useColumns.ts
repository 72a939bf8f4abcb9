// The comment table's columns: restored from the saved layout, relabelled on a
// language change, and saved after every change the comment list makes.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { invoke } from "@plx/shared/native";
import type { Column, ColumnSettings } from "../types";
import { columnsToSettings, defaultColumns, relabelColumns, restoreColumns } from "./columns";

export function useColumns() {
  const { t, i18n } = useTranslation();
  const [columns, setColumnsState] = useState<Column[]>(() => defaultColumns(t));
  const columnsRef = useRef<Column[]>(columns);

  const setColumns = useCallback((cols: Column[]) => {
    columnsRef.current = cols;
    setColumnsState(cols);
  }, []);

  const restoreSavedColumns = useCallback(
    (saved: ColumnSettings) => setColumns(restoreColumns(saved, (key) => i18n.t(key))),
    [i18n, setColumns],
  );

  const language = i18n.resolvedLanguage ?? i18n.language;
  useEffect(() => {
    setColumns(relabelColumns(columnsRef.current, t));
  }, [language, t, setColumns]);

  const saveColumns = useCallback(
    (cols: Column[]) => {
      setColumns(cols);
      // A failed save is left to the page's unhandled-rejection hook.
      void invoke("save_column_settings", { settings: columnsToSettings(cols) });
    },
    [setColumns],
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
