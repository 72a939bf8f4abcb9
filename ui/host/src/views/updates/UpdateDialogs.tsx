// Minimal forms of the two update dialogs: enough controls for the frame's
// flows (update, retry, check a row, apply, close).
import { useTranslation } from "react-i18next";
import type { PendingCoreUpdate, PluginUpdateItem } from "../../types";

export interface CoreUpdateDialogProps {
  coreUpdateRequired: PendingCoreUpdate;
  coreUpdating: boolean;
  coreUpdateError: string | null;
  onUpdate: () => void;
}

export function CoreUpdateDialog({ coreUpdateRequired, coreUpdating, coreUpdateError, onUpdate }: CoreUpdateDialogProps) {
  const { t } = useTranslation();
  return (
    <div role="dialog" aria-modal="true" data-view="CoreUpdateDialog" className="fixed inset-0 z-50 flex items-center justify-center bg-black/60">
      <div className="rounded bg-gray-800 p-4">
        <h2 className="font-bold">{t("updateModals.coreUpdateTitle")}</h2>
        <p>
          {t("updateModals.coreUpdateVersion", {
            version: coreUpdateRequired.target_version,
            channel: coreUpdateRequired.channel,
          })}
        </p>
        {coreUpdateError !== null && <p role="alert">{t("updateModals.coreUpdateFailedPrefix", { error: coreUpdateError })}</p>}
        <button disabled={coreUpdating} onClick={onUpdate}>
          {coreUpdating ? t("updateModals.updating") : t("updateModals.updateAndRestart")}
        </button>
      </div>
    </div>
  );
}

export interface PluginUpdateDialogProps {
  items: PluginUpdateItem[];
  applying: boolean;
  onItemCheckedChange: (id: string, checked: boolean) => void;
  onApply: () => void;
  onClose: () => void;
}

export function PluginUpdateDialog({ items, applying, onItemCheckedChange, onApply, onClose }: PluginUpdateDialogProps) {
  const { t } = useTranslation();
  return (
    <div role="dialog" data-view="PluginUpdateDialog" className="fixed inset-0 z-40 flex items-center justify-center bg-black/60">
      <div className="rounded bg-gray-800 p-4">
        <h2 className="font-bold">{t("updateModals.pluginUpdateTitle")}</h2>
        <ul>
          {items.map((item) => (
            <li key={item.id}>
              <label>
                <input
                  type="checkbox"
                  checked={item.checked}
                  disabled={item.isForced || applying}
                  onChange={(e) => onItemCheckedChange(item.id, e.target.checked)}
                />
                {item.name} {item.currentVersion} → {item.newVersion}
                {item.isForced && ` (${t("updateModals.forced")})`}
              </label>
            </li>
          ))}
        </ul>
        <button disabled={applying} onClick={onApply}>
          {applying ? t("updateModals.updating") : t("updateModals.update")}
        </button>
        <button disabled={applying} onClick={onClose}>
          {t("updateModals.close")}
        </button>
      </div>
    </div>
  );
}
