// The custom widgets of the settings forms (the NG user list has its own file).
import type { WidgetProps } from "@rjsf/utils";
import { useRef } from "react";
import { useTranslation } from "react-i18next";
import { errorText, dialog, type FileFilter } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { isObject } from "./paths";

// A native colour input only holds "#rrggbb".
const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export function ColorPickerWidget({ value, onChange, disabled, id }: WidgetProps) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const shown = typeof value === "string" && value !== "" ? value : "#000000";
  return (
    <span className="color-picker">
      <button
        type="button"
        id={id}
        className="color-picker-button"
        title={t("widgets.colorPickerTitle")}
        disabled={disabled}
        onClick={() => input.current?.click()}
      >
        <span className="color-picker-swatch" data-testid="color-swatch" style={{ background: shown }} />
        <span aria-hidden="true">▾</span>
      </button>
      <input
        ref={input}
        type="color"
        hidden
        tabIndex={-1}
        value={HEX_COLOUR.test(shown) ? shown.toLowerCase() : "#000000"}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </span>
  );
}

function fileFilters(schema: unknown): FileFilter[] {
  const filters = isObject(schema) ? schema["x-ui-file-filters"] : undefined;
  return Array.isArray(filters) ? (filters as FileFilter[]) : [];
}

export function FilePathWidget({ value, onChange, disabled, readonly, schema, id }: WidgetProps) {
  const { t } = useTranslation();
  const choose = async () => {
    try {
      const path = await dialog.openFile(fileFilters(schema));
      if (typeof path === "string") onChange(path);
    } catch (e) {
      logger.error("Failed to open file dialog", { error: errorText(e) });
    }
  };
  return (
    <span className="file-path">
      <input
        id={id}
        type="text"
        value={typeof value === "string" ? value : ""}
        disabled={disabled}
        readOnly={readonly}
        onChange={(e) => onChange(e.target.value)}
      />
      <button type="button" disabled={disabled || readonly} onClick={() => void choose()}>
        {t("common.open")}
      </button>
    </span>
  );
}

export function RangeWidget({ value, onChange, disabled, readonly, schema, id }: WidgetProps) {
  const min = typeof schema.minimum === "number" ? schema.minimum : 0;
  const max = typeof schema.maximum === "number" ? schema.maximum : 100;
  const shown = typeof value === "number" ? value : min;
  return (
    <span className="range">
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        value={shown}
        disabled={disabled || readonly}
        onChange={(e) => onChange(Number(e.target.value))}
      />
      <span className="range-value">{shown}</span>
    </span>
  );
}
