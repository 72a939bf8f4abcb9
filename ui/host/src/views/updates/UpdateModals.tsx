// The two update dialogs the frame shows over the page. The required host
// update has no way out but the update itself; the frame makes the page behind
// it inert. The plugin update offer can be left only through its one button.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { themeVars } from "../../theme/themes";
import type { PendingCoreUpdate, PluginUpdateItem } from "../../types";

const panelStyle = { background: themeVars.bg_main, color: themeVars.text_main, border: themeVars.border_1px };

export interface CoreUpdateModalProps {
  coreUpdateRequired: PendingCoreUpdate;
  coreUpdating: boolean;
  coreUpdateError: string | null;
  onUpdate: () => void;
}

export function CoreUpdateModal({ coreUpdateRequired, coreUpdating, coreUpdateError, onUpdate }: CoreUpdateModalProps) {
  const { t } = useTranslation();
  const buttonRef = useRef<HTMLButtonElement>(null);
  // The keyboard starts inside the dialog; nothing behind it can take focus.
  useEffect(() => {
    buttonRef.current?.focus();
  }, []);

  const label = coreUpdating
    ? t("updateModals.downloading")
    : coreUpdateError !== null
      ? t("updateModals.retry")
      : t("updateModals.updateAndRestart");

  return (
    <div
      role="alertdialog"
      aria-modal="true"
      aria-labelledby="core-update-title"
      className="fixed inset-0 z-[60] flex items-center justify-center bg-black/70"
    >
      <div className="flex w-[28rem] max-w-[90vw] flex-col gap-3 rounded-lg p-5 text-sm shadow-xl" style={panelStyle}>
        <h2 id="core-update-title" className="text-lg font-bold text-red-500">
          {t("updateModals.coreUpdateTitle")}
        </h2>
        <p>{t("updateModals.coreUpdateDescription")}</p>
        <p className="rounded px-3 py-2 font-mono" style={{ background: themeVars.bg_input }}>
          {t("updateModals.coreUpdateVersion", {
            version: coreUpdateRequired.target_version,
            channel: coreUpdateRequired.channel,
          })}
        </p>
        {coreUpdateError !== null && (
          <p role="alert" className="break-words text-red-500">
            {t("updateModals.coreUpdateFailedPrefix", { error: coreUpdateError })}
          </p>
        )}
        <button
          ref={buttonRef}
          type="button"
          disabled={coreUpdating}
          onClick={onUpdate}
          className="w-full rounded bg-red-600 px-3 py-2 font-bold text-white disabled:opacity-50"
        >
          {label}
        </button>
      </div>
    </div>
  );
}

export interface PluginUpdateModalProps {
  items: PluginUpdateItem[];
  applying: boolean;
  onItemCheckedChange: (id: string, checked: boolean) => void;
  onApply: () => void;
  onClose: () => void;
}

export function PluginUpdateModal({ items, applying, onItemCheckedChange, onApply, onClose }: PluginUpdateModalProps) {
  const { t } = useTranslation();
  const anyChecked = items.some((i) => i.checked);

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="plugin-update-title"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60"
    >
      <div className="flex w-[32rem] max-w-[90vw] flex-col gap-3 rounded-lg p-5 text-sm shadow-xl" style={panelStyle}>
        <h2 id="plugin-update-title" className="text-lg font-bold">
          {t("updateModals.pluginUpdateTitle")}
        </h2>
        <p className="opacity-80">{t("updateModals.pluginUpdateDescription")}</p>
        <ul className="flex max-h-[18rem] flex-col gap-1 overflow-y-auto">
          {items.map((item) => (
            <li key={item.id}>
              {/* The whole row is the checkbox's label, so a click anywhere on it toggles it. */}
              <label
                className={`flex gap-2 rounded px-2 py-1.5 ${item.isForced ? "" : "cursor-pointer"}`}
                style={{ background: themeVars.bg_input }}
              >
                <input
                  type="checkbox"
                  className="mt-0.5"
                  checked={item.checked}
                  disabled={item.isForced || applying}
                  onChange={(e) => onItemCheckedChange(item.id, e.target.checked)}
                />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="flex items-center gap-2">
                    <span className="break-all font-bold">{item.name}</span>
                    {item.isForced && (
                      <span className="rounded bg-red-600 px-1.5 text-xs text-white">{t("updateModals.forced")}</span>
                    )}
                  </span>
                  <span className="opacity-80">{`v${item.currentVersion} → v${item.newVersion} (${item.channel})`}</span>
                  {item.reason && <span className="break-words text-red-500">{item.reason}</span>}
                </span>
              </label>
            </li>
          ))}
        </ul>
        <p className="text-xs opacity-70">{t("updateModals.pluginUpdateNote")}</p>
        <div className="flex justify-end">
          {anyChecked ? (
            <button
              type="button"
              disabled={applying}
              onClick={onApply}
              className="rounded bg-blue-600 px-4 py-1.5 text-white disabled:opacity-50"
            >
              {applying ? t("updateModals.updating") : t("updateModals.update")}
            </button>
          ) : (
            <button
              type="button"
              onClick={onClose}
              className="rounded px-4 py-1.5"
              style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
            >
              {t("updateModals.close")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
