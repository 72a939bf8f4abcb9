// The sessions tab: the list of recorded sessions on the left, the selected
// session's detail on the right, and the rename, delete and export actions.
import { useCallback, useEffect, useMemo, useState } from "react";
import { errorText, invoke, listen } from "@plx/shared/native";
import { CMD, EVENT } from "../commands";
import { SessionDetailView } from "../detail/SessionDetailView";
import type { ReplayProgress, Selection, SessionSummary, SessionTarget } from "../types";
import { readVisibleFields, saveVisibleFields, SESSION_LIST_FIELDS, type SessionListField } from "./listFields";
import { SessionListItem } from "./SessionListItem";
import { useMenus } from "./useMenus";

interface Props {
  canReplay: boolean;
  progress: ReplayProgress | null;
  speed: number;
  activeReplayPath: string | null;
  onSpeedChange: (speed: number) => void;
  onJump: (path: string, offsetMs: number) => void;
  selected: Selection | null;
  onSelect: (target: SessionTarget | null, query?: string) => void;
  onError: (text: string | null) => void;
  onSuccess: (text: string | null) => void;
}

export const DELETE_CONFIRMATION = "このコメントログを削除しますか？";

export function SessionListView(props: Props) {
  const { selected, onSelect, onError, onSuccess } = props;
  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [visibleFields, setVisibleFields] = useState<SessionListField[]>(readVisibleFields);
  const { fieldsOpen, setFieldsOpen, exportOpen, setExportOpen } = useMenus();

  const load = useCallback(() => {
    invoke<SessionSummary[]>(CMD.listSessions).then(
      (list) => {
        setSessions(list);
        onError(null);
      },
      (e: unknown) => onError(errorText(e)),
    );
  }, [onError]);

  useEffect(() => {
    load();
    return listen(EVENT.logsDirReady, () => load());
  }, [load]);

  useEffect(() => saveVisibleFields(visibleFields), [visibleFields]);

  const visible = useMemo(() => new Set(visibleFields), [visibleFields]);
  const toggleField = (key: SessionListField, on: boolean) =>
    setVisibleFields((old) => (on ? (old.includes(key) ? old : [...old, key]) : old.filter((k) => k !== key)));

  const target = selected?.target ?? null;
  const path = target?.path ?? null;
  const session = path === null ? undefined : sessions.find((s) => s.path === path);

  const onDelete = () => {
    if (path === null || !window.confirm(DELETE_CONFIRMATION)) return;
    invoke(CMD.deleteSession, { path }).then(
      () => {
        load();
        onError(null);
      },
      (e: unknown) => onError(errorText(e)),
    );
  };

  const onExport = (format: string) => {
    setExportOpen(false);
    if (path === null) return;
    invoke<string>(CMD.exportSession, { path, format }).then(
      (written) => {
        onSuccess(`保存しました: ${written}`);
        onError(null);
      },
      (e: unknown) => onError(errorText(e)),
    );
  };

  const onRename = (label: string) => {
    if (path === null) return;
    invoke(CMD.renameSession, { path, label }).then(
      () => {
        load();
        if (selected && selected.target.path === path) {
          onSelect({ ...selected.target, label: label === "" ? null : label }, selected.query);
        }
        onError(null);
      },
      (e: unknown) => onError(errorText(e)),
    );
  };

  return (
    <div className="flex h-full min-h-0">
      <aside className="flex w-52 shrink-0 flex-col border-r border-gray-200 bg-white">
        <div className="relative flex items-center gap-1 border-b border-gray-200 px-2 py-1.5">
          <h2 className="flex-1 text-xs font-semibold text-gray-600">コメントログ</h2>
          <button
            type="button"
            className="rounded px-1.5 py-0.5 text-xs text-gray-600 hover:bg-gray-100"
            onClick={(e) => {
              e.stopPropagation();
              setFieldsOpen((o) => !o);
            }}
          >
            表示項目 ▾
          </button>
          <button type="button" className="rounded px-1.5 py-0.5 text-xs text-blue-600 hover:bg-blue-50" onClick={load}>
            更新
          </button>
          {fieldsOpen && (
            <div
              role="menu"
              className="absolute top-full right-2 z-10 mt-1 w-36 rounded border border-gray-200 bg-white p-1 shadow-lg"
              onClick={(e) => e.stopPropagation()}
            >
              {SESSION_LIST_FIELDS.map((f) => (
                <label key={f.key} className="flex items-center gap-2 rounded px-2 py-1 hover:bg-gray-50">
                  <input
                    type="checkbox"
                    checked={visible.has(f.key)}
                    onChange={(e) => toggleField(f.key, e.target.checked)}
                  />
                  {f.label}
                </label>
              ))}
            </div>
          )}
        </div>
        {sessions.length === 0 ? (
          <p className="p-3 text-xs text-gray-400">保存されたコメントログはありません</p>
        ) : (
          <ul className="min-h-0 flex-1 overflow-y-auto">
            {sessions.map((s) => (
              <SessionListItem
                key={s.path}
                session={s}
                visible={visible}
                selected={s.path === path}
                onClick={() => onSelect(s, "")}
              />
            ))}
          </ul>
        )}
      </aside>
      <section className="min-w-0 flex-1 overflow-y-auto">
        {target ? (
          <SessionDetailView
            key={target.path}
            target={target}
            session={session}
            initialQuery={selected?.query ?? ""}
            canReplay={props.canReplay}
            progress={props.progress}
            speed={props.speed}
            activeReplayPath={props.activeReplayPath}
            onSpeedChange={props.onSpeedChange}
            onJump={(offsetMs) => props.onJump(target.path, offsetMs)}
            showExportMenu={exportOpen}
            onToggleExportMenu={() => setExportOpen((o) => !o)}
            onExport={onExport}
            onDelete={onDelete}
            onRename={onRename}
            onError={onError}
          />
        ) : (
          <p className="p-6 text-center text-xs text-gray-400">左の一覧からコメントログを選択してください</p>
        )}
      </section>
    </div>
  );
}
