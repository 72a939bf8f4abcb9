// How the comment list draws one cell of a row, by column key.
import { useCallback, useMemo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { isSafeImageUrl } from "@plx/shared/safeUrl";
import { pageLocale } from "../i18n";
import type { Connection, UserSettingsMap } from "../types";
import { MessageParts } from "../views/comments/MessageParts";
import type { CommentRow } from "./commentRow";
import { makeUserKey } from "./userKeys";

export function useRenderCell(connections: Connection[], userSettings: UserSettingsMap) {
  const { i18n } = useTranslation();
  const locale = pageLocale(i18n.resolvedLanguage ?? i18n.language);
  // One formatter per language: making one per cell is slow in the web view.
  const timeFormat = useMemo(() => new Intl.DateTimeFormat(locale, { timeStyle: "medium" }), [locale]);
  const connectionNames = useMemo(() => new Map(connections.map((c) => [c.connection_id, c.name])), [connections]);

  return useCallback(
    (row: CommentRow, key: string): ReactNode => {
      const content = ((): ReactNode => {
        switch (key) {
          case "timestamp":
            return timeFormat.format(new Date(row.timestamp * 1000));
          case "connection_name":
            return connectionNames.get(row.connection_id) ?? "";
          case "avatar_url":
            return isSafeImageUrl(row.avatar_url) ? (
              <img src={row.avatar_url} alt="" className="h-8 w-8 rounded-full object-cover" />
            ) : null;
          case "user_name": {
            const nickname = userSettings[makeUserKey(row.site_id, row.user_id)]?.nickname;
            return (
              <>
                <MessageParts isUsername parts={nickname ? [{ type: "text", text: nickname }] : (row.user_name ?? [])} />
                {(row.badges ?? []).map((b, i) =>
                  isSafeImageUrl(b.image_url) ? (
                    <img key={i} src={b.image_url} alt={b.name} title={b.name} className="ml-1 inline-block h-4 w-4" />
                  ) : (
                    <span
                      key={i}
                      className="ml-1 rounded px-1 text-xs"
                      style={{ background: "color-mix(in srgb, var(--theme-bg-sidebar) 85%, transparent)" }}
                    >
                      {typeof b.name === "string" ? b.name : ""}
                    </span>
                  ),
                )}
              </>
            );
          }
          case "text":
            return (
              <>
                {row.kind === "monetary" && row.amount_text && <b className="mr-1">{row.amount_text}</b>}
                <MessageParts parts={row.text ?? []} />
              </>
            );
          default: {
            const v = (row as unknown as Record<string, unknown>)[key];
            if (v === null || v === undefined) return "";
            return typeof v === "object" ? JSON.stringify(v) : String(v);
          }
        }
      })();
      // The kind's look applies to every cell but the avatar.
      if (key === "avatar_url") return content;
      if (row.kind === "monetary") return <span className="text-yellow-700 italic">{content}</span>;
      if (row.kind === "system") return <span className="text-gray-500 italic">{content}</span>;
      return content;
    },
    [timeFormat, connectionNames, userSettings],
  );
}
