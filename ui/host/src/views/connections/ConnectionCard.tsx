// One connection in the panel: handle, name and status, account, site and
// cookie source, the site's input fields, colours and the three buttons.
// It holds nothing itself; every change goes to the panel's handlers.
import type { DragEvent, MouseEvent, Ref } from "react";
import { useTranslation } from "react-i18next";
import { isSafeImageUrl } from "@plx/shared/safeUrl";
import { themeVars } from "../../theme/themes";
import type { BrowserEntry, Connection, CoreSettings, SiteEntry } from "../../types";
import { ColorEditor } from "./ColorEditor";
import {
  CONNECTION_COLOR_DEFAULTS,
  DISCORD_SITE_ID,
  PRIVATE_TWITCASTING_SITE_ID,
  advancedText,
  canConnect,
  canDisconnect,
  canRemove,
  inputText,
  isEditable,
  statusLook,
  type ColorKey,
} from "./connectionRules";
import { SecretInput } from "./SecretInput";

export interface CardHandlers {
  onNameChange(id: string, name: string): void;
  onNameFocus(id: string): void;
  onNameBlur(id: string): void;
  onSiteChange(conn: Connection, siteId: string): void;
  onBrowserChange(conn: Connection, browserId: string): void;
  onUrlChange(id: string, url: string): void;
  onUrlPaste(id: string, field: HTMLInputElement): void;
  onUrlBlur(id: string): void;
  onUrlContextMenu(id: string, event: MouseEvent, field: HTMLInputElement): void;
  onPasswordChange(id: string, text: string): void;
  onPasswordBlur(id: string): void;
  onBotTokenChange(id: string, text: string): void;
  onBotTokenBlur(id: string): void;
  onColorChange(conn: Connection, key: ColorKey, value: string): void;
  onConnect(conn: Connection): void;
  onDisconnect(conn: Connection): void;
  onRemove(conn: Connection): void;
  onToggleSecretVisible(id: string): void;
}

/** What the panel's drag and highlight add to a card; the card only shows them. */
export interface CardFrame {
  ref: Ref<HTMLDivElement>;
  dragged: boolean;
  dropTarget: boolean;
  highlighted: boolean;
  onHandleDragStart(e: DragEvent<HTMLElement>): void;
  onDragEnd(): void;
  onDragOver(e: DragEvent<HTMLElement>): void;
  onDrop(e: DragEvent<HTMLElement>): void;
}

export interface ConnectionCardProps {
  conn: Connection;
  sites: SiteEntry[];
  browsers: BrowserEntry[];
  coreSettings: CoreSettings | null;
  isConnecting: boolean;
  isRemoving: boolean;
  editingName: string;
  secretVisible: boolean;
  handlers: CardHandlers;
  frame: CardFrame;
}

const fieldStyle = { background: themeVars.bg_button, border: themeVars.border_1px };

function stop(e: MouseEvent) {
  e.stopPropagation();
}

export function ConnectionCard(props: ConnectionCardProps) {
  const { conn, sites, browsers, coreSettings, isConnecting, isRemoving, editingName, secretVisible, handlers, frame } =
    props;
  const { t } = useTranslation();
  const id = conn.connection_id;
  const look = statusLook(conn);
  const editable = isEditable(conn);
  const showColors = coreSettings?.enable_color_by_plugin_or_connection === true && coreSettings?.color_mode === "connection";

  const cardStyle: React.CSSProperties = {
    background: themeVars.bg_input,
    border: frame.dragged ? "1px dashed #9ca3af" : themeVars.border_1px,
    opacity: frame.dragged ? 0.3 : 1,
    transform: frame.dragged ? "scale(0.95)" : undefined,
    boxShadow: [frame.dropTarget ? "inset 0 2px 0 0 #3b82f6" : "", frame.highlighted ? "0 0 0 2px #3b82f6" : ""]
      .filter(Boolean)
      .join(", ") || undefined,
  };

  return (
    <div
      ref={frame.ref}
      data-connection-id={id}
      data-drop-target={frame.dropTarget || undefined}
      data-highlighted={frame.highlighted || undefined}
      role="group"
      aria-label={conn.name}
      onDragOver={frame.onDragOver}
      onDrop={frame.onDrop}
      className="mb-2 flex flex-col gap-2 rounded-md p-2 text-sm transition-transform"
      style={cardStyle}
    >
      <div className="flex items-center gap-2">
        <span
          draggable
          title={t("connectionCard.dragHandle")}
          onDragStart={frame.onHandleDragStart}
          onDragEnd={frame.onDragEnd}
          className="cursor-grab select-none"
        >
          ⠿
        </span>
        <input
          type="text"
          data-field="name"
          value={editingName}
          onChange={(e) => handlers.onNameChange(id, e.target.value)}
          onFocus={() => handlers.onNameFocus(id)}
          onBlur={() => handlers.onNameBlur(id)}
          onClick={stop}
          className="min-w-0 flex-1 rounded px-1"
          style={fieldStyle}
        />
        <span className="flex items-center gap-1 whitespace-nowrap text-xs" data-status={look.textKey}>
          <span className="inline-block h-2 w-2 rounded-full" style={{ background: look.dot }} data-dot={look.dot} />
          {t(look.textKey)}
        </span>
      </div>

      {conn.account_info && <AccountRow account={conn.account_info} />}

      <div className="flex gap-2">
        <label className="flex min-w-0 flex-1 flex-col text-xs">
          <span>{t("connectionCard.site")}</span>
          <select
            value={conn.site_id ?? ""}
            disabled={!editable}
            onChange={(e) => {
              if (e.target.value !== "") handlers.onSiteChange(conn, e.target.value);
            }}
            className="rounded px-1 py-1 disabled:opacity-60"
            style={fieldStyle}
          >
            <option value="">{t("connectionCard.selectPlaceholder")}</option>
            {sites.map((s) => (
              <option key={s.site_id} value={s.site_id}>
                {s.display_name}
              </option>
            ))}
          </select>
        </label>
        <label className="flex min-w-0 flex-1 flex-col text-xs">
          <span>{t("connectionCard.browser")}</span>
          <select
            value={conn.browser_id ?? browsers[0]?.browser_id ?? ""}
            disabled={!editable}
            onChange={(e) => handlers.onBrowserChange(conn, e.target.value)}
            className="rounded px-1 py-1 disabled:opacity-60"
            style={fieldStyle}
          >
            {browsers.map((b) => (
              <option key={b.browser_id} value={b.browser_id}>
                {b.display_name}
              </option>
            ))}
          </select>
        </label>
      </div>

      <SiteInputs conn={conn} secretVisible={secretVisible} handlers={handlers} />

      {showColors && (
        <div className="flex flex-wrap gap-2">
          {(Object.keys(CONNECTION_COLOR_DEFAULTS) as ColorKey[]).map((key) => (
            <ColorEditor
              key={key}
              label={t(key === "bgColor" ? "connectionCard.backgroundColor" : "connectionCard.textColor")}
              value={advancedText(conn, key)}
              defaultValue={CONNECTION_COLOR_DEFAULTS[key]}
              onChange={(value) => handlers.onColorChange(conn, key, value)}
            />
          ))}
        </div>
      )}

      <div className="flex gap-2">
        <CardButton disabled={!canConnect(conn, isConnecting)} onClick={() => handlers.onConnect(conn)} primary>
          {t("connectionCard.connect")}
        </CardButton>
        <CardButton disabled={!canDisconnect(conn, isConnecting)} onClick={() => handlers.onDisconnect(conn)}>
          {t("connectionCard.disconnect")}
        </CardButton>
        <CardButton disabled={!canRemove(conn, isRemoving)} onClick={() => handlers.onRemove(conn)}>
          {t("connectionCard.delete")}
        </CardButton>
      </div>
    </div>
  );
}

function SiteInputs({ conn, secretVisible, handlers }: Pick<ConnectionCardProps, "conn" | "secretVisible" | "handlers">) {
  const { t } = useTranslation();
  const id = conn.connection_id;
  const isDiscord = conn.site_id === DISCORD_SITE_ID;
  const urlField = (
    <label className="block text-xs">
      <span>{t(isDiscord ? "connectionCard.channelId" : "connectionCard.url")}</span>
      <input
        type="text"
        aria-label={t(isDiscord ? "connectionCard.channelId" : "connectionCard.url")}
        placeholder={isDiscord ? "000000000000000000" : "https://..."}
        value={conn.url ?? ""}
        onChange={(e) => handlers.onUrlChange(id, e.target.value)}
        onPaste={(e) => handlers.onUrlPaste(id, e.currentTarget)}
        onBlur={() => handlers.onUrlBlur(id)}
        onContextMenu={(e) => handlers.onUrlContextMenu(id, e, e.currentTarget)}
        className="w-full rounded px-2 py-1"
        style={fieldStyle}
      />
    </label>
  );
  return (
    <>
      {urlField}
      {isDiscord && (
        <SecretInput
          label={t("connectionCard.botToken")}
          value={inputText(conn, "bot_token") ?? ""}
          visible={secretVisible}
          onChange={(text) => handlers.onBotTokenChange(id, text)}
          onBlur={() => handlers.onBotTokenBlur(id)}
          onToggleVisible={() => handlers.onToggleSecretVisible(id)}
        />
      )}
      {conn.site_id === PRIVATE_TWITCASTING_SITE_ID && (
        <SecretInput
          label={t("connectionCard.passphrase")}
          value={inputText(conn, "password") ?? ""}
          visible={secretVisible}
          onChange={(text) => handlers.onPasswordChange(id, text)}
          onBlur={() => handlers.onPasswordBlur(id)}
          onToggleVisible={() => handlers.onToggleSecretVisible(id)}
        />
      )}
    </>
  );
}

function AccountRow({ account }: { account: NonNullable<Connection["account_info"]> }) {
  const name = typeof account.display_name === "string" ? account.display_name : "";
  return (
    <div className="flex items-center gap-2 text-xs" data-account="">
      {isSafeImageUrl(account.avatar_url) ? (
        <img src={account.avatar_url} alt="" className="h-6 w-6 rounded-full object-cover" />
      ) : (
        <span className="flex h-6 w-6 items-center justify-center rounded-full bg-gray-500 text-white">
          {Array.from(name)[0] ?? ""}
        </span>
      )}
      <span className="truncate">{name}</span>
    </div>
  );
}

function CardButton({
  disabled,
  onClick,
  primary,
  children,
}: {
  disabled: boolean;
  onClick: () => void;
  primary?: boolean;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className="flex-1 rounded px-2 py-1 text-xs disabled:cursor-not-allowed disabled:opacity-40"
      style={primary ? { background: "#2563eb", color: "#ffffff" } : { background: themeVars.bg_button, border: themeVars.border_1px }}
    >
      {children}
    </button>
  );
}
