// The settings tab: one form per settings target (the core, then each
// plugin), edits kept per tab until Apply sends them all or Cancel drops them,
// with theme, language and always-on-top previewed while editing.
import Form from "@rjsf/core";
import type { RegistryWidgetsType } from "@rjsf/utils";
import validator from "@rjsf/validator-ajv8";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { applyThemeColors, resolveThemeColors } from "../../theme/themes";
import type { SiteEntry } from "../../types";
import { buildCoreFormSchema, buildCoreUiSchema } from "./coreForm";
import { CookiesTxtSettings } from "./CookiesTxtSettings";
import type { SettingsFormContext } from "./formContext";
import { NgUserListWidget } from "./NgUserListWidget";
import { deepCopy, isObject, setByPath } from "./paths";
import { buildPluginFormSchema, buildPluginUiSchema } from "./pluginForm";
import { applyChangedTabs, copiesOf, isChanged, loadSettingsTabs, type SettingsTab } from "./settingsTabs";
import { ColorPickerWidget, FilePathWidget, RangeWidget } from "./widgets";
import "./settingsForm.css";

type Obj = Record<string, unknown>;

export interface SettingsScreenProps {
  /** Opens the comments tab and reloads the core settings. */
  onClose: () => void;
  /** Reloads the core settings. */
  onApply: () => void;
}

const widgets: RegistryWidgetsType = { ColorPickerWidget, FilePathWidget, RangeWidget, NgUserListWidget };

/** Sends the failure straight to the host: these records carry no place. */
function traceError(message: string, error: unknown): void {
  invoke("frontend_trace", { level: "error", message, fields: { error: errorText(error) }, source: null }).catch(() => {});
}

export function applyAlwaysOnTop(enabled: boolean): void {
  invoke("set_always_on_top", { enabled }).catch((e) => traceError("Failed to set always on top", e));
}

function previewTheme(data: Obj): void {
  applyThemeColors(resolveThemeColors(data.theme, data.custom_theme_colors));
}

export function SettingsScreen({ onClose, onApply }: SettingsScreenProps) {
  const { t, i18n } = useTranslation();
  const [tabs, setTabs] = useState<SettingsTab[]>([]);
  const [selected, setSelected] = useState("core");
  const [saved, setSaved] = useState<Record<string, Obj>>({});
  const [edited, setEdited] = useState<Record<string, Obj>>({});
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [sites, setSites] = useState<SiteEntry[]>([]);
  const editedRef = useRef(edited);
  editedRef.current = edited;
  const savedCoreRef = useRef<Obj | undefined>(undefined);
  savedCoreRef.current = saved.core;

  useEffect(() => {
    let live = true;
    invoke<SiteEntry[]>("get_sites")
      .then((list) => live && setSites(Array.isArray(list) ? list : []))
      .catch((e) => traceError("Failed to load sites for settings screen", e));
    setLoading(true);
    setError(null);
    loadSettingsTabs(t)
      .then((loaded) => {
        if (!live) return;
        setTabs(loaded);
        setSaved(copiesOf(loaded));
        setEdited(copiesOf(loaded));
      })
      .catch((e) => {
        if (!live) return;
        logger.error("Failed to load settings", { error: errorText(e) });
        setError(errorText(e));
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // Loaded once per visit; the language may change meanwhile.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Unapplied previews never outlive the screen. The translation handle
  // changes with the language, so the clean-up reads it through a reference.
  const i18nRef = useRef(i18n);
  i18nRef.current = i18n;
  useEffect(
    () => () => {
      const core = savedCoreRef.current;
      if (!core) return;
      if ("theme" in core) previewTheme(core);
      if (typeof core.language === "string") void i18nRef.current.changeLanguage(core.language);
      applyAlwaysOnTop(core.always_on_top === true);
    },
    [],
  );

  // The form fills in schema defaults while it is being built and reports the
  // result as a change. For a tab still as loaded, that filled-in data is what
  // was loaded, so it becomes the saved data too and marks nothing.
  const builtForms = useRef(new Set<string>());
  const adoptBuiltData = (tabId: string, data: Obj) => {
    if (builtForms.current.has(tabId) || isChanged(saved[tabId], editedRef.current[tabId])) return;
    setSaved((all) => ({ ...all, [tabId]: deepCopy(data) }));
  };

  const edit = useCallback(
    (tabId: string, data: Obj) => {
      const before = editedRef.current[tabId];
      const next = { ...editedRef.current, [tabId]: data };
      editedRef.current = next;
      setEdited(next);
      if (tabId !== "core") return;
      if ("theme" in data) previewTheme(data);
      if (typeof data.language === "string") void i18n.changeLanguage(data.language);
      const onTop = data.always_on_top === true;
      if (onTop !== (before?.always_on_top === true)) applyAlwaysOnTop(onTop);
    },
    [i18n],
  );

  const changed = tabs.some((tab) => isChanged(saved[tab.id], edited[tab.id]));

  const apply = async () => {
    const failure = await applyChangedTabs(tabs, saved, edited);
    if (failure === null) {
      setSaved(copiesOf(tabs.map((tab) => ({ ...tab, data: edited[tab.id] }))));
    } else {
      logger.error("Failed to apply settings", { error: failure });
      setError(failure);
    }
    onApply();
  };

  const cancel = () => {
    const core = saved.core ?? {};
    applyThemeColors(resolveThemeColors(core.theme ?? "dark", core.custom_theme_colors));
    void i18n.changeLanguage(typeof core.language === "string" ? core.language : "ja");
    const savedOnTop = core.always_on_top === true;
    if ((edited.core?.always_on_top === true) !== savedOnTop) applyAlwaysOnTop(savedOnTop);
    onClose();
  };

  const tab = tabs.find((x) => x.id === selected);
  const formContext = useMemo<SettingsFormContext>(
    () => ({
      sites,
      coreFormData: edited.core ?? {},
      updateCoreField: (key, value) => edit("core", { ...(editedRef.current.core ?? {}), [key]: value }),
      pluginFormData: edited[selected] ?? {},
      updatePluginField: (path, value) => edit(selected, setByPath(editedRef.current[selected] ?? {}, path, value)),
    }),
    [sites, edited, selected, edit],
  );

  const content = () => {
    if (loading) return <p>{t("settingsScreen.loading")}</p>;
    if (error !== null)
      return (
        <div role="alert" className="rounded border border-red-500 p-3 text-red-400">
          {t("settingsScreen.error", { message: error })}
        </div>
      );
    if (!tab) return null;
    if (tab.role?.includes("ui"))
      return (
        <div className="flex flex-col items-start gap-2">
          <p>{t("settingsScreen.independentWindowHint")}</p>
          <button type="button" className="settings-button" onClick={() => void invoke("send_show_plugin_window", { pluginId: tab.id })}>
            {t("settingsScreen.open")}
          </button>
        </div>
      );
    if (tab.schema["x-ui-component"] === "cookies-txt") return <CookiesTxtSettings pluginId={tab.id} initialData={tab.data} />;
    if (!isObject(tab.schema.properties) || Object.keys(tab.schema.properties).length === 0)
      return <p>{t("settingsScreen.noSettings")}</p>;
    const data = edited[tab.id] ?? {};
    const isCore = tab.id === "core";
    return (
      <Form
        key={tab.id}
        className="settings-form"
        schema={isCore ? buildCoreFormSchema(tab.schema, data) : buildPluginFormSchema(tab.schema, data)}
        uiSchema={isCore ? buildCoreUiSchema(data, t) : buildPluginUiSchema(tab.schema, data)}
        formData={data}
        validator={validator}
        widgets={widgets}
        formContext={formContext}
        showErrorList={false}
        noHtml5Validate
        ref={(form) => {
          if (form) builtForms.current.add(tab.id);
        }}
        onChange={(e) => {
          const next = (e.formData ?? {}) as Obj;
          adoptBuiltData(tab.id, next);
          edit(tab.id, next);
        }}
        onSubmit={() => {}}
      />
    );
  };

  return (
    <div data-view="SettingsScreen" className="flex h-full">
      <nav className="flex w-48 shrink-0 flex-col gap-1 p-2" style={{ background: "var(--theme-bg-sidebar)" }}>
        {tabs.map((x) => (
          <button
            key={x.id}
            type="button"
            aria-current={x.id === selected ? "page" : undefined}
            className={`rounded px-2 py-1 text-left ${x.id === selected ? "font-semibold" : ""}`}
            style={x.id === selected ? { background: "var(--theme-bg-input)" } : undefined}
            onClick={() => setSelected(x.id)}
          >
            {x.name}
            {isChanged(saved[x.id], edited[x.id]) && (
              <span className="ml-1 text-yellow-400" data-testid="changed-marker">
                ●
              </span>
            )}
          </button>
        ))}
      </nav>
      <section className="flex min-w-0 flex-1 flex-col">
        <div className="flex gap-2 p-2" style={{ borderBottom: "1px solid var(--theme-border)" }}>
          <button type="button" className="settings-button" disabled={loading || !changed} onClick={() => void apply()}>
            {t("settingsScreen.apply")}
          </button>
          <button type="button" className="settings-button" onClick={cancel}>
            {t("settingsScreen.cancel")}
          </button>
        </div>
        <div className="min-h-0 flex-1 overflow-auto p-3">{content()}</div>
      </section>
    </div>
  );
}
