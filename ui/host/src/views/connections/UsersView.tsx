// The users tab: the users of the comment store on the left, the selected
// user on the right with nickname, the program's own NG flag and colours.
// Every change goes out through the frame's callbacks.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { isSafeImageUrl } from "@plx/shared/safeUrl";
import { makeUserKey } from "../../frame/userKeys";
import { themeVars } from "../../theme/themes";
import type { Connection, UserEntry, UserRecord, UserSettingsMap } from "../../types";
import { ColorEditor } from "./ColorEditor";
import { CONNECTION_COLOR_DEFAULTS, type ColorKey } from "./connectionRules";
import { partsText } from "./partsText";
import { UserAvatar } from "./UserAvatar";
import { useFixedRowList } from "./useFixedRowList";

export interface UsersViewProps {
  userSettings: UserSettingsMap;
  connections: Connection[];
  focusUserKey: string | null;
  onNicknameChange: (siteId: string, userId: string, nickname: string) => void;
  onPlxNgChange: (siteId: string, userId: string, isNg: boolean) => void;
  /** Nothing as the value removes the user's own colour. */
  onColorChange: (siteId: string, userId: string, field: ColorKey, value: string | undefined) => void;
}

const keyOf = (u: UserRecord) => makeUserKey(u.site_id, u.user_id);

/** The name shown in the list: nickname, else the display name's text, else the id. */
export function listedName(user: UserRecord, entry: UserEntry | undefined): string {
  return entry?.nickname || partsText(user.display_name) || user.user_id;
}

export function UsersView(props: UsersViewProps) {
  const { userSettings, connections, focusUserKey } = props;
  const { t } = useTranslation();
  const [users, setUsers] = useState<UserRecord[]>([]);
  const [selectedKey, setSelectedKey] = useState<string | null>(focusUserKey);
  const [nickname, setNickname] = useState("");

  const loadUsers = useCallback(async () => {
    try {
      const list = await invoke<UserRecord[]>("get_users");
      setUsers(Array.isArray(list) ? list : []);
    } catch (e) {
      logger.error("Failed to load users", { error: errorText(e) });
    }
  }, []);

  useEffect(() => {
    void loadUsers();
  }, [loadUsers]);

  useEffect(() => {
    if (focusUserKey === null) return;
    setSelectedKey(focusUserKey);
    setNickname(userSettings[focusUserKey]?.nickname ?? "");
  }, [focusUserKey, userSettings]);

  const select = (user: UserRecord) => {
    const key = keyOf(user);
    setSelectedKey(key);
    setNickname(userSettings[key]?.nickname ?? "");
  };

  const selected = users.find((u) => keyOf(u) === selectedKey);

  return (
    <div className="flex h-full min-h-0">
      <UserList users={users} userSettings={userSettings} selectedKey={selectedKey} onSelect={select} onRefresh={loadUsers} />
      <div className="min-w-0 flex-1 overflow-y-auto p-4">
        {selected ? (
          <UserDetail
            {...props}
            user={selected}
            entry={userSettings[keyOf(selected)]}
            connections={connections}
            nickname={nickname}
            onNicknameInput={setNickname}
          />
        ) : (
          <p className="opacity-70">{t("userListTab.selectFromList")}</p>
        )}
      </div>
    </div>
  );
}

function UserList({
  users,
  userSettings,
  selectedKey,
  onSelect,
  onRefresh,
}: {
  users: UserRecord[];
  userSettings: UserSettingsMap;
  selectedKey: string | null;
  onSelect: (user: UserRecord) => void;
  onRefresh: () => void;
}) {
  const { t } = useTranslation();
  const scrollRef = useRef<HTMLDivElement>(null);
  const { range, rowHeight, totalHeight, shift, probeRef } = useFixedRowList(users.length, scrollRef);

  return (
    <div className="flex w-64 shrink-0 flex-col" style={{ borderRight: themeVars.border_1px }}>
      <div className="flex items-center justify-between p-2 text-sm" style={{ borderBottom: themeVars.border_1px }}>
        <span>{t("userListTab.userCount", { count: users.length })}</span>
        <button type="button" title={t("userListTab.refresh")} aria-label={t("userListTab.refresh")} onClick={onRefresh}>
          ↻
        </button>
      </div>
      <div ref={scrollRef} className="min-h-0 flex-1 overflow-y-auto" role="listbox">
        <div className="relative" style={{ height: totalHeight }}>
          {users.slice(range.start, range.end).map((user, i) => {
            const index = range.start + i;
            const key = keyOf(user);
            const entry = userSettings[key];
            const ng = entry?.is_plx_ng === true;
            return (
              <div
                key={key}
                ref={i === 0 ? (node) => void (probeRef.current = node) : undefined}
                role="option"
                aria-selected={key === selectedKey}
                onClick={() => onSelect(user)}
                className="absolute flex w-full cursor-pointer items-center gap-2 px-2 py-1"
                style={{ top: index * rowHeight + shift, background: key === selectedKey ? "rgba(59, 130, 246, 0.25)" : undefined }}
              >
                <UserAvatar url={user.avatar_url} size={28} />
                <div className="min-w-0">
                  <div
                    data-name=""
                    className="truncate text-sm"
                    style={{
                      textDecoration: ng ? "line-through" : undefined,
                      color: user.is_site_ng ? "#ef4444" : ng ? "#9ca3af" : undefined,
                    }}
                  >
                    {listedName(user, entry)}
                  </div>
                  <div className="text-xs opacity-70">
                    {user.comment_count}
                    {t("userListTab.commentCountSuffix")}
                  </div>
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

interface UserDetailProps extends UsersViewProps {
  user: UserRecord;
  entry: UserEntry | undefined;
  nickname: string;
  onNicknameInput: (text: string) => void;
}

function UserDetail({ user, entry, connections, nickname, onNicknameInput, ...callbacks }: UserDetailProps) {
  const { t } = useTranslation();
  const site = user.site_id;
  const id = user.user_id;
  const connectionName = connections.find((c) => c.connection_id === user.connection_id)?.name ?? user.connection_id;
  const badges = Array.isArray(user.badges) ? user.badges : [];
  const saveNickname = () => callbacks.onNicknameChange(site, id, nickname);

  return (
    <div className="flex max-w-[28rem] flex-col gap-3 text-sm">
      <div className="flex items-center gap-3">
        <UserAvatar url={user.avatar_url} size={56} />
        <div className="min-w-0">
          <div className="truncate font-bold">{partsText(user.display_name) || id}</div>
          <div className="truncate font-mono text-xs opacity-70">{id}</div>
        </div>
      </div>
      <div>
        <div>
          {t("userListTab.connection")}
          {connectionName}
        </div>
        <div>
          {t("userListTab.commentCount")}
          {user.comment_count}
        </div>
        <div>
          {t("userListTab.siteNg")}{" "}
          {user.is_site_ng ? (
            <span style={{ color: "#ef4444" }}>{t("userListTab.siteNgYes")}</span>
          ) : (
            <span style={{ color: "#9ca3af" }}>{t("userListTab.siteNgNo")}</span>
          )}
        </div>
      </div>
      <label className="flex items-center gap-2">
        <input
          type="checkbox"
          checked={entry?.is_plx_ng === true}
          onChange={(e) => callbacks.onPlxNgChange(site, id, e.target.checked)}
        />
        {t("userListTab.plxNg")}
      </label>
      <label className="flex flex-col gap-1">
        <span>{t("userListTab.nickname")}</span>
        <input
          type="text"
          value={nickname}
          placeholder={t("userListTab.nicknamePlaceholder")}
          onChange={(e) => onNicknameInput(e.target.value)}
          onBlur={saveNickname}
          onKeyDown={(e) => {
            if (e.key === "Enter") saveNickname();
          }}
          className="rounded px-2 py-1"
          style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
        />
        <span className="text-xs opacity-70">{t("userListTab.nicknameHint")}</span>
      </label>
      <div className="flex flex-col gap-2">
        <div className="flex items-center gap-2">
          <span>{t("userListTab.colorLabel")}</span>
          {(entry?.bgColor || entry?.textColor) && (
            <button
              type="button"
              onClick={() => {
                callbacks.onColorChange(site, id, "bgColor", undefined);
                callbacks.onColorChange(site, id, "textColor", undefined);
              }}
              className="rounded px-2 text-xs"
              style={{ background: themeVars.bg_button, border: themeVars.border_1px }}
            >
              {t("userListTab.clear")}
            </button>
          )}
        </div>
        {(Object.keys(CONNECTION_COLOR_DEFAULTS) as ColorKey[]).map((key) => (
          <ColorEditor
            key={key}
            label={t(key === "bgColor" ? "userListTab.backgroundColor" : "userListTab.textColor")}
            value={typeof entry?.[key] === "string" && entry[key] !== "" ? entry[key] : undefined}
            defaultValue={CONNECTION_COLOR_DEFAULTS[key]}
            onChange={(value) => callbacks.onColorChange(site, id, key, value)}
          />
        ))}
      </div>
      {badges.length > 0 && (
        <div>
          <div className="mb-1">{t("userListTab.badges")}</div>
          <div className="flex flex-wrap gap-1">
            {badges.map((badge, i) =>
              isSafeImageUrl(badge.image_url) ? (
                <img key={i} src={badge.image_url} alt={badge.name} title={badge.name} width={20} height={20} />
              ) : (
                <span key={i} className="rounded bg-gray-600 px-1 text-xs text-white">
                  {badge.name}
                </span>
              ),
            )}
          </div>
        </div>
      )}
    </div>
  );
}
