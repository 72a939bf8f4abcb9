// The core tab's form: its UI description and the read-only flags that its
// switches put on the schema.
import type { UiSchema } from "@rjsf/utils";
import type { TFunction } from "i18next";
import { deepCopy, isObject } from "./paths";
import { SiteColorItemTemplate, SiteColorsTableTemplate, TwoColumnObjectFieldTemplate } from "./templates";

type Obj = Record<string, unknown>;

export const CORE_FIELD_ORDER = [
  "theme",
  "language",
  "custom_theme_colors",
  "enable_color_by_plugin_or_connection",
  "color_mode",
  "site_colors",
  "enable_first_comment_highlight",
  "first_comment_style",
  "enable_default_comment_style",
  "default_comment_style",
  "*",
];

const CUSTOM_COLOR_KEYS: [string, string][] = [
  ["bg_main", "bgMain"],
  ["bg_sidebar", "bgSidebar"],
  ["bg_input", "bgInput"],
  ["bg_button", "bgButton"],
  ["text_main", "textMain"],
  ["border", "border"],
  ["titlebar_bg", "titlebarBg"],
  ["titlebar_text", "titlebarText"],
];

function conditional(disabled: boolean): string {
  return disabled ? "conditional-field conditional-field-disabled" : "conditional-field";
}

function list(t: TFunction, key: string): string[] {
  const value = t(key, { returnObjects: true }) as unknown;
  return Array.isArray(value) ? value.map(String) : [];
}

export function buildCoreUiSchema(data: Obj, t: TFunction): UiSchema {
  const colourMarking = data.enable_color_by_plugin_or_connection === true;
  const custom = data.theme === "custom";
  const siteColorsOff = !colourMarking || data.color_mode === "connection";
  const titled = (key: string, described = false) => ({
    "ui:title": t(`settingsCore.${key}.title`),
    ...(described ? { "ui:description": t(`settingsCore.${key}.description`) } : {}),
  });

  const customColors: UiSchema = {};
  for (const [key, label] of CUSTOM_COLOR_KEYS) {
    customColors[key] = { "ui:widget": "ColorPickerWidget", "ui:title": t(`settingsCore.customThemeColors.${label}`) };
  }
  const siteColors: UiSchema = {};
  for (const site of Object.keys(isObject(data.site_colors) ? data.site_colors : {})) {
    siteColors[site] = {
      "ui:ObjectFieldTemplate": SiteColorItemTemplate,
      bgColor: { "ui:widget": "ColorPickerWidget", "ui:options": { label: false } },
      textColor: { "ui:widget": "ColorPickerWidget", "ui:options": { label: false } },
    };
  }
  const colorField = (group: string, field: string) => ({
    "ui:widget": "ColorPickerWidget",
    "ui:title": t(`settingsCore.${group}.${field}`),
  });

  return {
    "ui:submitButtonOptions": { norender: true },
    "ui:order": CORE_FIELD_ORDER,
    "ui:ObjectFieldTemplate": TwoColumnObjectFieldTemplate,
    theme: { ...titled("theme"), "ui:enumNames": list(t, "settingsCore.theme.enumNames") },
    language: { ...titled("language"), "ui:enumNames": list(t, "settingsCore.language.enumNames") },
    custom_theme_colors: {
      ...titled("customThemeColors"),
      ...customColors,
      "ui:ObjectFieldTemplate": TwoColumnObjectFieldTemplate,
      "ui:classNames": conditional(!custom),
      "ui:readonly": !custom,
    },
    enable_color_by_plugin_or_connection: titled("enableColorByPluginOrConnection", true),
    color_mode: {
      ...titled("colorMode", true),
      "ui:enumNames": list(t, "settingsCore.colorMode.enumNames"),
      "ui:classNames": conditional(!colourMarking),
      "ui:readonly": !colourMarking,
    },
    site_colors: {
      ...titled("siteColors", true),
      ...siteColors,
      "ui:ObjectFieldTemplate": SiteColorsTableTemplate,
      "ui:classNames": conditional(siteColorsOff),
      "ui:readonly": siteColorsOff,
    },
    enable_first_comment_highlight: { "ui:widget": "hidden" },
    first_comment_style: {
      ...titled("enableFirstCommentHighlight", true),
      "ui:ObjectFieldTemplate": TwoColumnObjectFieldTemplate,
      "ui:options": { checkboxField: "enable_first_comment_highlight" },
      "ui:readonly": data.enable_first_comment_highlight !== true,
      bgColor: colorField("firstCommentStyle", "bgColor"),
      textColor: colorField("firstCommentStyle", "textColor"),
      fontSize: { "ui:title": t("settingsCore.firstCommentStyle.fontSize") },
      bold: { "ui:title": t("settingsCore.firstCommentStyle.bold") },
    },
    enable_default_comment_style: { "ui:widget": "hidden" },
    default_comment_style: {
      ...titled("enableDefaultCommentStyle", true),
      "ui:ObjectFieldTemplate": TwoColumnObjectFieldTemplate,
      "ui:options": { checkboxField: "enable_default_comment_style" },
      "ui:readonly": data.enable_default_comment_style !== true,
      fontSize: { "ui:title": t("settingsCore.defaultCommentStyle.fontSize") },
      bold: { "ui:title": t("settingsCore.defaultCommentStyle.bold") },
    },
    show_column_grid_lines: titled("showColumnGridLines", true),
    always_on_top: titled("alwaysOnTop", true),
  };
}

function setReadOnly(props: Obj, key: string, readOnly: boolean): void {
  const field = props[key];
  if (!isObject(field)) return;
  if (readOnly) field.readOnly = true;
  else delete field.readOnly;
}

/** A copy of the core schema with the read-only flags of the edited data. */
export function buildCoreFormSchema(schema: Obj, data: Obj): Obj {
  const copy = deepCopy(schema);
  const props = isObject(copy.properties) ? copy.properties : {};
  const colourMarking = data.enable_color_by_plugin_or_connection === true;
  setReadOnly(props, "first_comment_style", data.enable_first_comment_highlight !== true);
  setReadOnly(props, "default_comment_style", data.enable_default_comment_style !== true);
  setReadOnly(props, "color_mode", !colourMarking);
  setReadOnly(props, "site_colors", !colourMarking || data.color_mode === "connection");
  return copy;
}
