// The cookie-file screen of a plugin: registers cookies.txt files with the
// plugin and deletes them, each request sent as the plugin's settings data.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, dialog, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { isObject } from "./paths";

export interface CookieFileEntry {
  browser_id: string;
  name: string;
  path: string;
}

export interface CookiesTxtSettingsProps {
  pluginId: string;
  initialData: unknown;
}

/** The plugin waits this long to hand the core its new entries. */
export const REREAD_DELAY_MS = 300;

function entriesOf(data: unknown): CookieFileEntry[] {
  return isObject(data) && Array.isArray(data.entries) ? (data.entries as CookieFileEntry[]) : [];
}

export function CookiesTxtSettings({ pluginId, initialData }: CookiesTxtSettingsProps) {
  const { t } = useTranslation();
  const [entries, setEntries] = useState<CookieFileEntry[]>(() => entriesOf(initialData));
  const [name, setName] = useState("");
  const [path, setPath] = useState("");
  const [busy, setBusy] = useState(false);

  const reread = async () => {
    await new Promise((done) => setTimeout(done, REREAD_DELAY_MS));
    try {
      setEntries(entriesOf(await invoke("get_settings", { target: pluginId })));
    } catch (e) {
      logger.error(t("cookiesTxtSettings.reloadFailed", { error: errorText(e) }), { pluginId });
    }
  };

  const choose = async () => {
    try {
      const chosen = await dialog.openFile([{ name: "Cookies", extensions: ["txt"] }]);
      if (typeof chosen === "string") setPath(chosen);
    } catch (e) {
      logger.error("Failed to open file dialog", { error: errorText(e) });
    }
  };

  const register = async () => {
    setBusy(true);
    try {
      await invoke("update_settings", { target: pluginId, data: { action: "add", name, path } });
      setName("");
      setPath("");
      await reread();
    } catch (e) {
      logger.error(t("cookiesTxtSettings.registerFailed", { error: errorText(e) }), { pluginId, path });
    } finally {
      setBusy(false);
    }
  };

  const remove = async (browserId: string) => {
    setBusy(true);
    try {
      await invoke("update_settings", { target: pluginId, data: { action: "remove", browser_id: browserId } });
      await reread();
    } catch (e) {
      logger.error(t("cookiesTxtSettings.deleteFailed", { error: errorText(e) }), { pluginId, browserId });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="cookies-txt flex flex-col gap-4">
      <section className="rounded border p-3" style={{ borderColor: "var(--theme-border)" }}>
        <h3 className="mb-2 font-semibold">{t("cookiesTxtSettings.registerNewFile")}</h3>
        <label className="mb-2 flex flex-col gap-1">
          <span>{t("cookiesTxtSettings.nameLabel")}</span>
          <input
            type="text"
            value={name}
            placeholder={t("cookiesTxtSettings.namePlaceholder")}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="mb-2 flex flex-col gap-1">
          <span>{t("cookiesTxtSettings.fileLabel")}</span>
          <span className="flex gap-2">
            <input type="text" readOnly value={path} placeholder={t("cookiesTxtSettings.filePlaceholder")} className="flex-1" />
            <button type="button" onClick={() => void choose()}>
              {t("cookiesTxtSettings.chooseFile")}
            </button>
          </span>
        </label>
        <button type="button" disabled={!path || busy} onClick={() => void register()}>
          {t("cookiesTxtSettings.register")}
        </button>
      </section>
      <section>
        <h3 className="mb-2 font-semibold">{t("cookiesTxtSettings.registeredFiles", { count: entries.length })}</h3>
        {entries.length === 0 ? (
          <p>{t("cookiesTxtSettings.noRegisteredFiles")}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {entries.map((entry) => (
              <li key={entry.browser_id} className="flex items-center gap-2">
                <span className="flex-1">
                  <span>{entry.name || entry.path}</span>
                  {entry.name && <span className="block text-xs opacity-70">{entry.path}</span>}
                </span>
                <button type="button" disabled={busy} onClick={() => void remove(entry.browser_id)}>
                  {t("cookiesTxtSettings.delete")}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
