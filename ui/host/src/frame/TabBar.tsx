// The tab bar over the active view: the pinned tabs, and the overflow menu
// that opens any tab and pins or unpins it.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { themeVars } from "../theme/themes";
import { MAIN_TABS, visibleTabs, type TabId } from "./tabs";

export interface TabBarProps {
  activeTab: TabId;
  pinnedTabs: TabId[];
  onOpenTab: (id: TabId) => void;
  onTogglePin: (id: TabId) => void;
}

const tabButton = (active: boolean) =>
  `px-3 py-1 text-sm ${active ? "border-b-2 border-blue-400 font-bold" : "opacity-70 hover:opacity-100"}`;

export function TabBar({ activeTab, pinnedTabs, onOpenTab, onTogglePin }: TabBarProps) {
  const { t } = useTranslation();
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [menuOpen]);

  const openTab = (id: TabId) => {
    onOpenTab(id);
    setMenuOpen(false);
  };
  const activeUnpinned = !pinnedTabs.includes(activeTab);

  return (
    <nav role="tablist" className="flex items-center" style={{ borderBottom: themeVars.border_1px }}>
      {visibleTabs(pinnedTabs).map((id) => (
        <button key={id} role="tab" aria-selected={activeTab === id} className={tabButton(activeTab === id)} onClick={() => openTab(id)}>
          {t(`tabs.${id}`)}
        </button>
      ))}
      <div ref={menuRef} className="relative ml-auto">
        <button
          title={t("app.overflowMenuTitle")}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          data-active={activeUnpinned || undefined}
          className={tabButton(activeUnpinned)}
          onClick={() => setMenuOpen((open) => !open)}
        >
          ⋯
        </button>
        {menuOpen && (
          <ul role="menu" className="absolute right-0 z-30 min-w-40 rounded shadow" style={{ background: themeVars.bg_sidebar }}>
            {MAIN_TABS.map(({ id, alwaysPinned }) => {
              const pinned = pinnedTabs.includes(id);
              return (
                <li key={id} role="none" className="flex items-center justify-between px-2 py-1">
                  <button role="menuitem" onClick={() => openTab(id)}>
                    {t(`tabs.${id}`)}
                  </button>
                  <button
                    aria-label={`${t(`tabs.${id}`)} ${pinned ? "★" : "☆"}`}
                    title={alwaysPinned ? t("app.pinAlways") : pinned ? t("app.unpin") : t("app.pin")}
                    className={alwaysPinned ? "opacity-40" : ""}
                    onClick={() => onTogglePin(id)}
                  >
                    {pinned ? "★" : "☆"}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </nav>
  );
}
