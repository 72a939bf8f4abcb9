import Form from "@rjsf/core";
import validator from "@rjsf/validator-ajv8";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it, vi } from "vitest";
import { setNativeBridge } from "@plx/shared/native";
import { FakeBridge } from "@plx/shared/testing/fakeBridge";
import { createI18n } from "../../i18n";
import type { SettingsFormContext } from "./formContext";
import { getByPath, setByPath } from "./paths";
import { buildPluginFormSchema, buildPluginUiSchema } from "./pluginForm";
import { ColorPickerWidget, FilePathWidget, RangeWidget } from "./widgets";

const schema = {
  type: "object",
  properties: {
    is_enabled: { type: "boolean" },
    plain: { type: "string", readOnly: true, "x-ui-widget": "ColorPickerWidget", enumNames: ["A"] },
    gated: { type: "string", "x-ui-conditional-on": "group.on" },
    group: {
      type: "object",
      "x-ui-conditional-on": "group.on",
      properties: { on: { type: "boolean" }, inner: { type: "number" } },
    },
  },
};

describe("plugin form description", () => {
  it.each([
    {
      name: "on, condition unmet",
      data: { group: {} },
      plain: { "ui:widget": "ColorPickerWidget", "ui:enumNames": ["A"] },
      gated: { "ui:classNames": "conditional-field conditional-field-disabled", "ui:readonly": true },
      readOnly: { plain: undefined, gated: true, inner: undefined },
    },
    {
      name: "on, condition met",
      data: { is_enabled: true, group: { on: true } },
      plain: { "ui:widget": "ColorPickerWidget", "ui:enumNames": ["A"] },
      gated: { "ui:classNames": "conditional-field" },
      readOnly: { plain: undefined, gated: undefined, inner: undefined },
    },
    {
      name: "off",
      data: { is_enabled: false, group: { on: true } },
      plain: {
        "ui:classNames": "plugin-field-disabled",
        "ui:readonly": true,
        "ui:widget": "ColorPickerWidget",
        "ui:enumNames": ["A"],
      },
      gated: { "ui:classNames": "conditional-field conditional-field-disabled", "ui:readonly": true },
      readOnly: { plain: true, gated: true, inner: true },
    },
  ])("$name", ({ data, plain, gated, readOnly }) => {
    const ui = buildPluginUiSchema(schema, data);
    expect(ui["ui:order"]).toEqual(["is_enabled", "*"]);
    expect(ui.plain).toEqual(plain);
    expect(ui.gated).toEqual(gated);
    expect(ui.group).toMatchObject({ "ui:classNames": "two-col-grid-grouped", "ui:options": { checkboxFieldPath: "group.on" } });
    const props = buildPluginFormSchema(schema, data).properties as Record<string, Record<string, unknown>>;
    const innerProps = props.group.properties as Record<string, Record<string, unknown>>;
    expect({ plain: props.plain.readOnly, gated: props.gated.readOnly, inner: innerProps.inner.readOnly }).toEqual(readOnly);
  });

  it("leaves a schema without an on/off switch as it is", () => {
    const plainSchema = { type: "object", "x-ui-order": ["b", "a"], properties: { a: { type: "string", readOnly: true, "x-ui-widget": "RangeWidget" } } };
    expect(buildPluginUiSchema(plainSchema, {})).toEqual({ "ui:submitButtonOptions": { norender: true } });
    expect(buildPluginFormSchema(plainSchema, {})).toBe(plainSchema);
  });

  it("takes the schema's own field order", () => {
    expect(buildPluginUiSchema({ ...schema, "x-ui-order": ["gated", "*"] }, {})["ui:order"]).toEqual(["gated", "*"]);
  });
});

describe("dotted paths", () => {
  it("reads through objects and sets by copying only the way there", () => {
    const shared = { x: 1 };
    const data = { a: { b: 2 }, keep: shared };
    expect(getByPath(data, "a.b")).toBe(2);
    expect(getByPath(data, "a.c.d")).toBeUndefined();
    const next = setByPath(data, "a.c.d", true);
    expect(next).toEqual({ a: { b: 2, c: { d: true } }, keep: { x: 1 } });
    expect(next.keep).toBe(shared);
    expect(data).toEqual({ a: { b: 2 }, keep: { x: 1 } });
  });
});

function renderForm(formSchema: object, formData: object, onChange = vi.fn(), context?: Partial<SettingsFormContext>) {
  const i18n = createI18n();
  render(
    <I18nextProvider i18n={i18n}>
      <Form
        schema={formSchema}
        formData={formData}
        uiSchema={buildPluginUiSchema(formSchema, formData)}
        validator={validator}
        widgets={{ ColorPickerWidget, FilePathWidget, RangeWidget }}
        formContext={{ sites: [], coreFormData: {}, updateCoreField: vi.fn(), pluginFormData: formData, updatePluginField: vi.fn(), ...context }}
        onChange={(e) => onChange(e.formData)}
      />
    </I18nextProvider>,
  );
  return onChange;
}

describe("widgets and templates", () => {
  it("a slider without bounds runs from 0 to 100 and shows 0 for a value that is no number", () => {
    const s = { type: "object", properties: { is_enabled: { type: "boolean" }, level: { type: "number", "x-ui-widget": "RangeWidget" } } };
    const onChange = renderForm(s, { level: "x" });
    const slider = screen.getByRole("slider");
    expect(slider).toHaveAttribute("min", "0");
    expect(slider).toHaveAttribute("max", "100");
    expect(screen.getByText("0")).toBeInTheDocument();
    fireEvent.change(slider, { target: { value: "42" } });
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ level: 42 }));
  });

  it("an empty colour shows a black swatch and a choice is reported", () => {
    const s = { type: "object", properties: { is_enabled: { type: "boolean" }, tint: { type: "string", "x-ui-widget": "ColorPickerWidget" } } };
    const onChange = renderForm(s, { tint: "" });
    expect(screen.getByTestId("color-swatch")).toHaveStyle({ background: "#000000" });
    fireEvent.change(document.querySelector('input[type="color"]')!, { target: { value: "#12ab34" } });
    expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ tint: "#12ab34" }));
  });

  it("a file field opens the dialog with its filters and takes the chosen path", async () => {
    const bridge = new FakeBridge().handle("plugin:dialog|open", () => "/home/u/a.txt");
    setNativeBridge(bridge);
    const filters = [{ name: "Text", extensions: ["txt"] }];
    const s = {
      type: "object",
      properties: { is_enabled: { type: "boolean" }, file: { type: "string", "x-ui-widget": "FilePathWidget", "x-ui-file-filters": filters } },
    };
    const onChange = renderForm(s, {});
    await userEvent.click(screen.getByRole("button", { name: "開く" }));
    expect(bridge.argsOf("plugin:dialog|open")).toEqual([{ multiple: false, directory: false, filters }]);
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(expect.objectContaining({ file: "/home/u/a.txt" })));
  });

  it("a conditional group's legend checkbox writes its path and greys the grid while off", async () => {
    const updatePluginField = vi.fn();
    renderForm(schema, {}, vi.fn(), { updatePluginField });
    const grid = document.querySelector(".two-col-grid-grouped .two-col-grid");
    expect(grid).toHaveClass("two-col-grid-off");
    await userEvent.click(screen.getByRole("checkbox", { name: "group" }));
    expect(updatePluginField).toHaveBeenCalledWith("group.on", true);
  });
});
