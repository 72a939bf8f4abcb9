// The export button with its drop-down and the delete button.
import { EXPORT_FORMATS } from "../sessions/exportFormats";

interface Props {
  showExportMenu: boolean;
  onToggleExportMenu: () => void;
  onExport: (format: string) => void;
  onDelete: () => void;
}

export function DetailActions({ showExportMenu, onToggleExportMenu, onExport, onDelete }: Props) {
  return (
    <div className="relative flex shrink-0 items-start gap-1">
      <button
        type="button"
        title="エクスポート"
        className="rounded border border-gray-200 bg-white px-2 py-0.5 text-xs hover:bg-gray-50"
        onClick={(e) => {
          e.stopPropagation();
          onToggleExportMenu();
        }}
      >
        ⬇ エクスポート
      </button>
      {showExportMenu && (
        <div
          role="menu"
          className="absolute top-full right-0 z-10 mt-1 w-48 rounded border border-gray-200 bg-white py-1 shadow-lg"
          onClick={(e) => e.stopPropagation()}
        >
          {EXPORT_FORMATS.map((f, i) => (
            <button
              key={f.format}
              type="button"
              role="menuitem"
              className={`block w-full px-3 py-1.5 text-left text-xs hover:bg-gray-50 ${i > 0 ? "border-t border-gray-100" : ""}`}
              onClick={() => onExport(f.format)}
            >
              {f.label}
            </button>
          ))}
        </div>
      )}
      <button
        type="button"
        title="削除"
        className="rounded border border-gray-200 bg-white px-2 py-0.5 text-xs text-red-600 hover:bg-red-50"
        onClick={onDelete}
      >
        🗑 削除
      </button>
    </div>
  );
}
