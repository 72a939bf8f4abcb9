import type { Column, ColumnSettings } from "../types";

export interface ColumnDefault extends Omit<Column, "label"> {
  labelKey: string;
}

export const DEFAULT_COLUMNS: readonly ColumnDefault[] = [
  { key: "connection_name", labelKey: "app.columnConnectionName", width: 150, visible: true, resizable: true },
  { key: "avatar_url", labelKey: "app.columnThumbnail", width: 48, visible: true, resizable: true },
  { key: "user_name", labelKey: "app.columnUserName", width: 150, visible: true, resizable: true },
  { key: "user_id", labelKey: "app.columnUserId", width: 150, visible: false, resizable: true },
  { key: "text", labelKey: "app.columnComment", width: 400, visible: true, resizable: true, wrap: true, hideable: false },
  { key: "timestamp", labelKey: "app.columnTimestamp", width: 150, visible: true, resizable: true },
];

type Translate = (key: string) => string;

function toColumn({ labelKey, ...rest }: ColumnDefault, t: Translate): Column {
  return { ...rest, label: t(labelKey) };
}

export function defaultColumns(t: Translate, defaults: readonly ColumnDefault[] = DEFAULT_COLUMNS): Column[] {
  return defaults.map((c) => toColumn(c, t));
}

/** Gives the columns their labels in the current language again. */
export function relabelColumns(
  columns: readonly Column[],
  t: Translate,
  defaults: readonly ColumnDefault[] = DEFAULT_COLUMNS,
): Column[] {
  return columns.map((c) => {
    const def = defaults.find((d) => d.key === c.key);
    return def ? { ...c, label: t(def.labelKey) } : c;
  });
}

/**
 * The saved layout over the defaults: the columns it names come first in its
 * order (unknown names skipped), the rest follow in default order; widths and
 * visibility are taken where the record has them.
 */
export function restoreColumns(
  saved: ColumnSettings,
  t: Translate,
  defaults: readonly ColumnDefault[] = DEFAULT_COLUMNS,
): Column[] {
  const order = Array.isArray(saved.order) ? saved.order : [];
  const widths = saved.widths ?? {};
  const visibility = saved.visibility ?? {};
  const named = order
    .filter((key, i) => order.indexOf(key) === i)
    .map((key) => defaults.find((c) => c.key === key))
    .filter((c): c is ColumnDefault => c !== undefined);
  const rest = defaults.filter((c) => !named.includes(c));
  return [...named, ...rest].map((def) => {
    const col = toColumn(def, t);
    const width = widths[def.key];
    if (typeof width === "number" && Number.isFinite(width)) col.width = width;
    const visible = visibility[def.key];
    // A column that cannot be hidden stays shown whatever the file says.
    if (typeof visible === "boolean" && def.hideable !== false) col.visible = visible;
    return col;
  });
}

export function columnsToSettings(columns: readonly Column[]): ColumnSettings {
  const settings: ColumnSettings = { order: [], widths: {}, visibility: {} };
  for (const c of columns) {
    settings.order.push(c.key);
    settings.widths[c.key] = typeof c.width === "number" ? c.width : 100;
    settings.visibility[c.key] = c.visible !== false;
  }
  return settings;
}
