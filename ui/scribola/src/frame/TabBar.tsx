import { TAB_LIST, type TabId } from "./tabs";

interface Props {
  current: TabId;
  recording: boolean;
  replaying: boolean;
  onSelect: (tab: TabId) => void;
}

export function TabBar({ current, recording, replaying, onSelect }: Props) {
  return (
    <nav className="flex border-b border-gray-200 bg-white" role="tablist">
      {TAB_LIST.map((tab) => {
        const active = tab.id === current;
        const dot =
          (tab.id === "record" && recording && "bg-red-500") || (tab.id === "sessions" && replaying && "bg-blue-500");
        return (
          <button
            key={tab.id}
            type="button"
            role="tab"
            aria-selected={active}
            className={`flex items-center gap-1.5 border-b-2 px-4 py-2 ${
              active ? "border-blue-600 text-blue-600" : "border-transparent text-gray-500 hover:text-gray-700"
            }`}
            onClick={() => onSelect(tab.id)}
          >
            {tab.label}
            {dot && <span data-testid={`tab-dot-${tab.id}`} className={`h-1.5 w-1.5 rounded-full animate-pulse ${dot}`} />}
          </button>
        );
      })}
    </nav>
  );
}
