// The list's two drop-downs: while either is open, a click anywhere else in
// the window closes both. Their buttons and contents stop their clicks.
import { useEffect, useState } from "react";

export function useMenus() {
  const [fieldsOpen, setFieldsOpen] = useState(false);
  const [exportOpen, setExportOpen] = useState(false);

  useEffect(() => {
    if (!fieldsOpen && !exportOpen) return;
    const close = () => {
      setFieldsOpen(false);
      setExportOpen(false);
    };
    window.addEventListener("click", close);
    return () => window.removeEventListener("click", close);
  }, [fieldsOpen, exportOpen]);

  return { fieldsOpen, setFieldsOpen, exportOpen, setExportOpen };
}
