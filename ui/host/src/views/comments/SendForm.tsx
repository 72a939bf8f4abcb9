// The send form under the comment list: the connection to post through, the
// comment (plain or with emotes), the plugin's extra options and Send.
import { memo, useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { dialog, errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { Connection } from "../../types";
import { EmoteCommentInput, type EmoteCommentInputHandle } from "./EmoteCommentInput";
import type { SiteEmote } from "./emotes";
import { blockingReason, booleanOptions, EMPTY_FORM, extraValues, type FormValues } from "./sendForm";

export interface SendFormProps {
  connections: Connection[];
  emotesMap: Record<string, unknown[]>;
}

const alert = (message: string) => void dialog.message(message).catch(() => {});

// Memoised: the comment list around it is drawn again for every flush of new rows.
export const SendForm = memo(function SendForm({ connections, emotesMap }: SendFormProps) {
  const { t } = useTranslation();
  const [chosen, setChosen] = useState("");
  const [schema, setSchema] = useState<unknown>(null);
  const [values, setValues] = useState<FormValues>(EMPTY_FORM);
  const emoteInput = useRef<EmoteCommentInputHandle>(null);
  // Answers for an earlier choice (even of the same connection) must not touch the current one.
  const choice = useRef(0);

  const choose = useCallback((id: string) => {
    const request = ++choice.current;
    setChosen(id);
    setValues(EMPTY_FORM);
    setSchema(null);
    if (id === "") return;
    invoke<{ schema?: unknown } | null>("get_comment_schema", { connectionId: id }).then(
      (answer) => {
        if (choice.current !== request) return;
        setSchema(answer?.schema ?? null);
        setValues(EMPTY_FORM);
      },
      (e) => {
        if (choice.current !== request) return;
        logger.error("get_comment_schema failed", { connectionId: id, error: errorText(e) });
        setValues(EMPTY_FORM);
      },
    );
  }, []);

  const reason = blockingReason(chosen, connections, t);
  const emotes = useMemo(() => (emotesMap[chosen] ?? []) as SiteEmote[], [emotesMap, chosen]);
  const withEmotes = reason === null && emotes.length > 0;
  const options = useMemo(() => booleanOptions(schema), [schema]);

  const latest = useRef({ chosen, reason, values });
  latest.current = { chosen, reason, values };

  const send = useCallback(
    (given?: string) => {
      const { chosen: id, reason: blocked, values: form } = latest.current;
      if (id === "") return alert(t("commentsTab.alertSelectConnection"));
      if (blocked !== null) return;
      const text = (given ?? form.text).trim();
      if (text === "") return alert(t("commentsTab.alertEnterComment"));
      invoke("send_comment", { connectionId: id, text, extra: extraValues(form) }).then(
        (result) => {
          logger.info("send_comment completed", { connectionId: id, result });
          setValues((v) => ({ ...v, text: "" }));
        },
        (e) => {
          const error = errorText(e);
          logger.error("Failed to send comment", { connectionId: id, error });
          alert(t("commentsTab.alertSendFailed", { error }));
        },
      );
    },
    [t],
  );

  const fieldClass = "min-w-0 flex-1 rounded px-2 py-1";
  const fieldStyle = { background: "var(--theme-bg-input)", border: "1px solid var(--theme-border)" };

  return (
    <div className="flex items-center gap-2 p-2" style={{ borderTop: "1px solid var(--theme-border)" }}>
      <label className="flex items-center gap-1 text-sm">
        {t("commentsTab.selectConnectionLabel")}
        <select
          value={chosen}
          onChange={(e) => choose(e.target.value)}
          className="max-w-48 rounded px-1 py-1"
          style={fieldStyle}
        >
          <option value="">{t("commentsTab.selectPlaceholder")}</option>
          {connections.map((c) => (
            <option key={c.connection_id} value={c.connection_id}>
              {c.name}
            </option>
          ))}
        </select>
      </label>
      {reason !== null ? (
        <div
          className={`${fieldClass} cursor-not-allowed truncate opacity-60`}
          style={fieldStyle}
          title={reason}
          aria-disabled="true"
          data-testid="send-blocked"
        >
          {reason}
        </div>
      ) : withEmotes ? (
        <div className="relative min-w-0 flex-1">
          <EmoteCommentInput
            ref={emoteInput}
            emotes={emotes}
            placeholder={t("commentsTab.commentPlaceholder")}
            onSend={(text) => send(text)}
          />
        </div>
      ) : (
        <input
          type="text"
          className={fieldClass}
          style={fieldStyle}
          placeholder={t("commentsTab.commentPlaceholder")}
          aria-label={t("commentsTab.commentPlaceholder")}
          value={values.text}
          onChange={(e) => setValues((v) => ({ ...v, text: e.target.value }))}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              send();
            }
          }}
        />
      )}
      {options.map((o) => (
        <label key={o.key} className="flex items-center gap-1 text-sm whitespace-nowrap">
          <input
            type="checkbox"
            checked={values[o.key] === true}
            onChange={(e) => setValues((v) => ({ ...v, [o.key]: e.target.checked }))}
          />
          {o.label}
        </label>
      ))}
      <button
        type="button"
        className="rounded px-3 py-1 disabled:opacity-50"
        style={{ background: "var(--theme-bg-button)" }}
        disabled={reason !== null}
        title={reason ?? undefined}
        onClick={() => (withEmotes ? emoteInput.current?.send() : send())}
      >
        {t("commentsTab.send")}
      </button>
    </div>
  );
});
