// A plugin's list of NG users, each named by site and user id, shown with the
// site's name and the user's current name and nickname.
import type { WidgetProps } from "@rjsf/utils";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { errorText, invoke, listen } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import { makeUserKey, splitUserKey } from "../../frame/userKeys";
import type { CommentRecord, MessagePart, SiteEntry } from "../../types";
import { formContextOf } from "./formContext";
import { isObject } from "./paths";

export interface NgUserPair {
  site_id: string;
  user_id: string;
}

interface KnownUser {
  site_id: string;
  user_id: string;
  display_name: MessagePart[];
}

function pairsOf(value: unknown): NgUserPair[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (p): p is NgUserPair => isObject(p) && typeof p.site_id === "string" && typeof p.user_id === "string",
  );
}

function plainText(parts: unknown): string {
  if (!Array.isArray(parts)) return "";
  return parts.map((p) => (isObject(p) && p.type === "text" && typeof p.text === "string" ? p.text : "")).join("");
}

/** The list with the pair at its end; unchanged for an empty id or a pair already listed. */
export function withPair(list: NgUserPair[], pair: NgUserPair): NgUserPair[] {
  if (!pair.site_id || !pair.user_id) return list;
  if (list.some((p) => p.site_id === pair.site_id && p.user_id === pair.user_id)) return list;
  return [...list, pair];
}

/** The distinct sites under which the known users hold this user id. */
export function sitesOfUser(known: KnownUser[], userId: string): string[] {
  return [...new Set(known.filter((u) => u.user_id === userId).map((u) => u.site_id))];
}

export function NgUserListWidget({ value, onChange, disabled, registry }: WidgetProps) {
  const { t } = useTranslation();
  const sites = formContextOf(registry).sites ?? [];
  const list = pairsOf(value);
  const [known, setKnown] = useState<KnownUser[]>([]);
  const [names, setNames] = useState<Record<string, string>>({});
  const [nicknames, setNicknames] = useState<Record<string, string>>({});
  const [entry, setEntry] = useState("");
  const [choice, setChoice] = useState<{ userId: string; candidates: SiteEntry[] } | null>(null);

  useEffect(() => {
    let live = true;
    invoke<KnownUser[]>("get_users")
      .then((users) => {
        if (!live || !Array.isArray(users)) return;
        setKnown(users);
        const found: Record<string, string> = {};
        for (const u of users) {
          const name = plainText(u.display_name);
          if (name) found[makeUserKey(u.site_id, u.user_id)] = name;
        }
        setNames((old) => ({ ...old, ...found }));
      })
      .catch((e) => { logger.error("Failed to resolve user names for ng user list widget", { error: errorText(e) }); });
    invoke("get_settings", { target: "user_settings" })
      .then((nested) => {
        if (!live || !isObject(nested)) return;
        const found: Record<string, string> = {};
        for (const [siteId, users] of Object.entries(nested)) {
          if (!isObject(users)) continue;
          for (const [userId, e] of Object.entries(users)) {
            if (isObject(e) && typeof e.nickname === "string") found[makeUserKey(siteId, userId)] = e.nickname;
          }
        }
        setNicknames((old) => ({ ...old, ...found }));
      })
      .catch((e) => { logger.error("Failed to resolve nicknames for ng user list widget", { error: errorText(e) }); });
    return () => {
      live = false;
    };
  }, []);

  // The listeners read the list as it is when an event arrives.
  const listKeys = list.map((p) => makeUserKey(p.site_id, p.user_id)).join("\n");
  useEffect(() => {
    const keys = new Set(listKeys.split("\n"));
    const stopComments = listen("comment-received", (payload) => {
      if (!Array.isArray(payload)) return;
      const found: Record<string, string> = {};
      for (const row of payload as CommentRecord[]) {
        const key = makeUserKey(row.site_id, row.user_id);
        const name = plainText(row.user_name);
        if (keys.has(key) && name) found[key] = name;
      }
      if (Object.keys(found).length > 0) setNames((old) => ({ ...old, ...found }));
    });
    const stopNicknames = listen("user-nickname-updated", (payload) => {
      if (!isObject(payload) || typeof payload.user_id !== "string" || typeof payload.nickname !== "string") return;
      const { user_id: userId, nickname } = payload;
      const found: Record<string, string> = {};
      for (const key of keys) if (splitUserKey(key).userId === userId) found[key] = nickname;
      setNicknames((old) => ({ ...old, ...found }));
    });
    return () => {
      stopComments();
      stopNicknames();
    };
  }, [listKeys]);

  const add = (siteId: string, userId: string) => {
    onChange(withPair(list, { site_id: siteId, user_id: userId }));
    setEntry("");
  };

  const submit = () => {
    if (disabled) return;
    const userId = entry.trim();
    if (!userId) return;
    const found = sitesOfUser(known, userId);
    if (found.length === 1) return add(found[0], userId);
    const candidates = found.length >= 2 ? sites.filter((s) => found.includes(s.site_id)) : sites;
    setChoice({ userId, candidates });
  };

  const siteName = (siteId: string) => sites.find((s) => s.site_id === siteId)?.display_name ?? siteId;

  return (
    <div className="ng-user-list">
      <div className="ng-user-entry">
        <input
          type="text"
          value={entry}
          disabled={disabled}
          placeholder={t("ngUserListWidget.idPlaceholder")}
          onChange={(e) => setEntry(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              submit();
            }
          }}
        />
        <button type="button" disabled={disabled || entry.trim() === ""} onClick={submit}>
          {t("ngUserListWidget.add")}
        </button>
      </div>
      {list.length === 0 ? (
        <p className="ng-user-empty">{t("ngUserListWidget.empty")}</p>
      ) : (
        <table className="ng-user-table">
          <thead>
            <tr>
              <th>{t("ngUserListWidget.columnSite")}</th>
              <th>{t("ngUserListWidget.columnName")}</th>
              <th>{t("ngUserListWidget.columnNickname")}</th>
              <th>{t("ngUserListWidget.columnId")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.map((pair) => {
              const key = makeUserKey(pair.site_id, pair.user_id);
              return (
                <tr key={key}>
                  <td>{siteName(pair.site_id)}</td>
                  <td>{names[key] ?? <span className="text-gray-400">{t("ngUserListWidget.unresolved")}</span>}</td>
                  <td>{nicknames[key] || <span className="text-gray-400">{t("ngUserListWidget.unset")}</span>}</td>
                  <td className="font-mono">{pair.user_id}</td>
                  <td>
                    <button
                      type="button"
                      disabled={disabled}
                      onClick={() => onChange(list.filter((p) => p !== pair))}
                    >
                      {t("ngUserListWidget.remove")}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      {choice && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" role="dialog" aria-modal="true">
          <div className="w-96 rounded p-4" style={{ background: "var(--theme-bg-sidebar)" }}>
            <h2 className="font-semibold">{t("ngUserListWidget.siteDialogTitle", { userId: choice.userId })}</h2>
            <p className="my-2 text-sm">{t("ngUserListWidget.siteDialogHint")}</p>
            <div className="flex max-h-64 flex-col gap-1 overflow-y-auto">
              {choice.candidates.map((site) => (
                <button
                  key={site.site_id}
                  type="button"
                  onClick={() => {
                    add(site.site_id, choice.userId);
                    setChoice(null);
                  }}
                >
                  {site.display_name}
                </button>
              ))}
            </div>
            <button type="button" className="mt-2" onClick={() => setChoice(null)}>
              {t("ngUserListWidget.siteDialogCancel")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
