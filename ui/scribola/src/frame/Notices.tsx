export function SuccessNotice({ text }: { text: string }) {
  return (
    <div role="status" className="mx-3 mb-2 flex items-start gap-2 rounded-lg bg-green-100 px-3 py-2 text-green-800">
      <span>✓</span>
      <span className="break-all">{text}</span>
    </div>
  );
}

export function ErrorBar({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div role="alert" className="mx-3 mb-2 flex items-start gap-2 rounded-lg bg-red-100 px-3 py-2 text-red-800">
      <span>⚠</span>
      <span className="flex-1 break-all">{text}</span>
      <button type="button" aria-label="閉じる" className="text-red-600 hover:text-red-800" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
