// How a plugin shapes its settings form through its schema's extensions, and
// the read-only flags that its on/off switch and conditions put on fields.
import type { UiSchema } from "@rjsf/utils";
import { getByPath, isObject } from "./paths";
import { TwoColumnObjectFieldTemplate } from "./templates";

type Obj = Record<string, unknown>;

function properties(schema: unknown): Obj {
  return isObject(schema) && isObject(schema.properties) ? schema.properties : {};
}

export function hasEnabledSwitch(schema: unknown): boolean {
  return Object.hasOwn(properties(schema), "is_enabled");
}

function pluginIsOn(data: unknown): boolean {
  return !(isObject(data) && data.is_enabled === false);
}

function conditionOf(property: Obj): string | undefined {
  const path = property["x-ui-conditional-on"];
  return typeof path === "string" ? path : undefined;
}

function isGroup(property: Obj): boolean {
  return property.type === "object" && isObject(property.properties);
}

function fieldDisabled(property: Obj, data: unknown, on: boolean): boolean {
  const condition = conditionOf(property);
  return !on || (condition !== undefined && !getByPath(data, condition));
}

function fieldUi(props: Obj, data: unknown, on: boolean): UiSchema {
  const ui: UiSchema = {};
  for (const [key, raw] of Object.entries(props)) {
    if (key === "is_enabled" || !isObject(raw)) continue;
    const condition = conditionOf(raw);
    if (isGroup(raw)) {
      ui[key] = {
        ...fieldUi(properties(raw), data, on),
        "ui:ObjectFieldTemplate": TwoColumnObjectFieldTemplate,
        "ui:classNames": "two-col-grid-grouped",
        ...(condition ? { "ui:options": { checkboxFieldPath: condition } } : {}),
      };
      continue;
    }
    const disabled = fieldDisabled(raw, data, on);
    const entry: UiSchema = {};
    if (condition) entry["ui:classNames"] = disabled ? "conditional-field conditional-field-disabled" : "conditional-field";
    else if (disabled) entry["ui:classNames"] = "plugin-field-disabled";
    if (disabled) entry["ui:readonly"] = true;
    if (typeof raw["x-ui-widget"] === "string") entry["ui:widget"] = raw["x-ui-widget"];
    if (Array.isArray(raw.enumNames)) entry["ui:enumNames"] = raw.enumNames;
    ui[key] = entry;
  }
  return ui;
}

export function buildPluginUiSchema(schema: unknown, data: unknown): UiSchema {
  const ui: UiSchema = { "ui:submitButtonOptions": { norender: true } };
  if (!hasEnabledSwitch(schema)) return ui;
  const order = isObject(schema) && Array.isArray(schema["x-ui-order"]) ? schema["x-ui-order"] : ["is_enabled", "*"];
  return { ...ui, "ui:order": order, ...fieldUi(properties(schema), data, pluginIsOn(data)) };
}

function withReadOnly(props: Obj, data: unknown, on: boolean): Obj {
  const out: Obj = {};
  for (const [key, raw] of Object.entries(props)) {
    if (key === "is_enabled" || !isObject(raw)) {
      out[key] = raw;
      continue;
    }
    if (isGroup(raw)) {
      out[key] = { ...raw, properties: withReadOnly(properties(raw), data, on) };
      continue;
    }
    const { readOnly: _own, ...rest } = raw;
    out[key] = fieldDisabled(raw, data, on) ? { ...rest, readOnly: true } : rest;
  }
  return out;
}

/** A plugin's schema with its switches' read-only flags; its own flags give way to them. */
export function buildPluginFormSchema(schema: Obj, data: unknown): Obj {
  if (!hasEnabledSwitch(schema)) return schema;
  return { ...schema, properties: withReadOnly(properties(schema), data, pluginIsOn(data)) };
}
