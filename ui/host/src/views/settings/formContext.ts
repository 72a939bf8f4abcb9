// What every settings form hands to its templates and widgets.
import type { SiteEntry } from "../../types";

export interface SettingsFormContext {
  sites: SiteEntry[];
  coreFormData: Record<string, unknown>;
  updateCoreField: (key: string, value: unknown) => void;
  pluginFormData: Record<string, unknown>;
  updatePluginField: (path: string, value: unknown) => void;
}

/** The context out of a template's or widget's registry. */
export function formContextOf(registry: { formContext?: unknown }): SettingsFormContext {
  return registry.formContext as SettingsFormContext;
}
