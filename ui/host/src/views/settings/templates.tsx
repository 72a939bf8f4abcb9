// The object templates of the settings forms.
import type { ObjectFieldTemplateProps, UiSchema } from "@rjsf/utils";
import { useTranslation } from "react-i18next";
import { formContextOf } from "./formContext";
import { getByPath, isObject } from "./paths";

type Obj = Record<string, unknown>;

function classesOf(uiSchema: UiSchema | undefined): string {
  const classes = uiSchema?.["ui:classNames"];
  return typeof classes === "string" ? classes : "";
}

function optionsOf(uiSchema: UiSchema | undefined): Obj {
  const options = uiSchema?.["ui:options"];
  return isObject(options) ? options : {};
}

function isWideMember(schema: Obj, uiSchema: UiSchema | undefined, name: string): boolean {
  const member = isObject(schema.properties) ? schema.properties[name] : undefined;
  const type = isObject(member) ? member.type : undefined;
  const widget = isObject(uiSchema?.[name]) ? (uiSchema?.[name] as Obj)["ui:widget"] : undefined;
  return type === "object" || type === "boolean" || widget === "FilePathWidget";
}

/** A legend checkbox bound to a core key or to a path of the shown plugin's data. */
function useLegendSwitch(props: ObjectFieldTemplateProps) {
  const ctx = formContextOf(props.registry);
  const options = optionsOf(props.uiSchema);
  if (typeof options.checkboxField === "string") {
    const key = options.checkboxField;
    return { checked: Boolean(ctx.coreFormData?.[key]), set: (v: boolean) => ctx.updateCoreField(key, v) };
  }
  if (typeof options.checkboxFieldPath === "string") {
    const path = options.checkboxFieldPath;
    return { checked: Boolean(getByPath(ctx.pluginFormData, path)), set: (v: boolean) => ctx.updatePluginField(path, v) };
  }
  return undefined;
}

export function TwoColumnObjectFieldTemplate(props: ObjectFieldTemplateProps) {
  const { title, description, properties, schema, uiSchema } = props;
  const legendSwitch = useLegendSwitch(props);
  const greyed = legendSwitch !== undefined && !legendSwitch.checked;
  return (
    <fieldset className={classesOf(uiSchema)}>
      {legendSwitch ? (
        <legend>
          <label className="legend-switch">
            <input type="checkbox" checked={legendSwitch.checked} onChange={(e) => legendSwitch.set(e.target.checked)} />
            <span>{title}</span>
          </label>
        </legend>
      ) : (
        title && <legend>{title}</legend>
      )}
      {description && <div className="field-description">{description}</div>}
      <div className={`two-col-grid${greyed ? " two-col-grid-off" : ""}`} aria-disabled={greyed || undefined}>
        {properties
          .filter((p) => !p.hidden)
          .map((p) => (
            <div
              key={p.name}
              className={isWideMember(schema as Obj, uiSchema, p.name) ? "two-col-cell two-col-cell-wide" : "two-col-cell"}
            >
              {p.content}
            </div>
          ))}
      </div>
    </fieldset>
  );
}

export function SiteColorsTableTemplate(props: ObjectFieldTemplateProps) {
  const { t } = useTranslation();
  return (
    <div className={`site-colors-table ${classesOf(props.uiSchema)}`}>
      <div className="site-colors-head">
        <span />
        <span>{t("formTemplates.backgroundShort")}</span>
        <span>{t("formTemplates.textShort")}</span>
      </div>
      <div className="site-colors-body">
        {props.properties.map((p) => (
          <div key={p.name}>{p.content}</div>
        ))}
      </div>
    </div>
  );
}

export function SiteColorItemTemplate(props: ObjectFieldTemplateProps) {
  return (
    <div className="site-color-row">
      <span className="site-color-name" title={props.title}>
        {props.title}
      </span>
      {props.properties.map((p) => (
        <span key={p.name} className="site-color-cell">
          {p.content}
        </span>
      ))}
    </div>
  );
}
