// The updates tab: whether a newer host version is offered, a new check, and
// the download that replaces the program and starts it again. Its state lives
// in the frame (frame/useUpdates.ts).
import { useTranslation } from "react-i18next";
import { pageLocale } from "../../i18n";
import { themeVars } from "../../theme/themes";
import type { UpdateInfo } from "../../types";

export interface UpdatesTabProps {
  updateInfo: UpdateInfo | null;
  checkingUpdate: boolean;
  downloadingUpdate: boolean;
  /** The translated status line; empty until a check or a download has said something. */
  updateMessage: string;
  onCheckForUpdates: () => void;
  onDownloadAndApplyUpdate: () => void;
}

const buttonStyle = { background: themeVars.bg_button, border: themeVars.border_1px };

export function UpdatesTab({
  updateInfo,
  checkingUpdate,
  downloadingUpdate,
  updateMessage,
  onCheckForUpdates,
  onDownloadAndApplyUpdate,
}: UpdatesTabProps) {
  const { t, i18n } = useTranslation();
  const locale = pageLocale(i18n.resolvedLanguage ?? i18n.language);
  const status = checkingUpdate
    ? t("updatesTab.checking")
    : updateInfo
      ? t("updatesTab.updateAvailable")
      : t("updatesTab.upToDate");

  return (
    <section className="flex max-w-2xl flex-col gap-3 p-4 text-sm">
      <h2 className="text-lg font-bold">{t("updatesTab.title")}</h2>
      <p role="status" className="opacity-80">
        {updateMessage || t("updatesTab.statusDefault")}
      </p>
      <div className="flex flex-col gap-1 rounded p-3" style={{ border: themeVars.border_1px }}>
        <p>
          {t("updatesTab.currentStatus")}
          {status}
        </p>
        {updateInfo && (
          <>
            <p>
              {t("updatesTab.newVersion")}
              {`${updateInfo.version} (${updateInfo.channel})`}
            </p>
            <p>
              {t("updatesTab.publishedAt")}
              {new Date(updateInfo.uploadedAt).toLocaleString(locale)}
            </p>
          </>
        )}
      </div>
      <div className="flex gap-2">
        <button
          type="button"
          disabled={checkingUpdate}
          onClick={onCheckForUpdates}
          className="rounded px-3 py-1 disabled:opacity-40"
          style={buttonStyle}
        >
          {checkingUpdate ? t("updatesTab.checking") : t("updatesTab.checkForUpdates")}
        </button>
        <button
          type="button"
          disabled={!updateInfo || downloadingUpdate}
          onClick={onDownloadAndApplyUpdate}
          className="rounded px-3 py-1 disabled:opacity-40"
          style={buttonStyle}
        >
          {downloadingUpdate ? t("common.processing") : t("updatesTab.downloadAndRestart")}
        </button>
      </div>
    </section>
  );
}
