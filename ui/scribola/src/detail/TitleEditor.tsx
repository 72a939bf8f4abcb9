// The detail's title with its editor: Enter or "保存" renames with the trimmed
// text, Escape or "取消" goes back to the label.
import { useState } from "react";
import { RecordedText } from "../RecordedText";
import { sessionTitle } from "../sessions/listFields";
import type { SessionTarget } from "../types";

interface Props {
  target: SessionTarget;
  onRename: (label: string) => void;
}

export function TitleEditor({ target, onRename }: Props) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(target.label ?? "");

  const save = () => {
    onRename(text.trim());
    setEditing(false);
  };
  const cancel = () => {
    setText(target.label ?? "");
    setEditing(false);
  };

  if (!editing) {
    return (
      <div className="flex min-w-0 items-center gap-1">
        <h2 className="truncate text-base font-semibold">
          <RecordedText text={sessionTitle(target)} />
        </h2>
        <button
          type="button"
          title="タイトルを編集"
          className="shrink-0 rounded px-1 text-gray-400 hover:bg-gray-100 hover:text-gray-700"
          onClick={() => {
            setText(target.label ?? "");
            setEditing(true);
          }}
        >
          ✎
        </button>
      </div>
    );
  }
  return (
    <div className="flex min-w-0 items-center gap-1">
      <input
        autoFocus
        type="text"
        className="min-w-0 flex-1 rounded border border-gray-300 px-1.5 py-0.5 select-text"
        placeholder={target.name}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") save();
          else if (e.key === "Escape") cancel();
        }}
      />
      <button type="button" className="rounded bg-blue-600 px-2 py-0.5 text-xs text-white" onClick={save}>
        保存
      </button>
      <button type="button" className="rounded bg-gray-100 px-2 py-0.5 text-xs text-gray-600" onClick={cancel}>
        取消
      </button>
    </div>
  );
}
