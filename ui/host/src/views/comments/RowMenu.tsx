// The small menu of a comment row: the user's info, copy the user id, copy the text.
import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";

export interface RowMenuProps {
  x: number;
  y: number;
  onViewUser: () => void;
  onCopyUserId: () => void;
  onCopyComment: () => void;
  onClose: () => void;
}

export function RowMenu({ x, y, onViewUser, onCopyUserId, onCopyComment, onClose }: RowMenuProps) {
  const { t } = useTranslation();
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const close = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", close);
    return () => document.removeEventListener("mousedown", close);
  }, [onClose]);

  const entry = (label: string, action: () => void) => (
    <button
      type="button"
      role="menuitem"
      className="block w-full px-3 py-1 text-left hover:bg-blue-600 hover:text-white"
      onClick={() => {
        action();
        onClose();
      }}
    >
      {label}
    </button>
  );

  return (
    <div
      ref={ref}
      role="menu"
      className="fixed z-50 rounded py-1 text-sm shadow-lg"
      style={{ left: x, top: y, background: "var(--theme-bg-sidebar)", border: "1px solid var(--theme-border)" }}
    >
      {entry(t("commentsTab.viewUserInfo"), onViewUser)}
      {entry(t("commentsTab.copyUserId"), onCopyUserId)}
      {entry(t("commentsTab.copyComment"), onCopyComment)}
    </div>
  );
}
