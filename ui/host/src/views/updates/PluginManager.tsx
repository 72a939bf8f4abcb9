// Stand-in for the plugin manager.
import { useImperativeHandle, type Ref } from "react";
import { Placeholder } from "../Placeholder";

/** What the plugin manager offers the frame. */
export interface PluginManagerHandle {
  refresh(): void;
  addPendingIds(ids: string[]): void;
}

export interface PluginManagerProps {
  onSitesReload: () => void;
  ref?: Ref<PluginManagerHandle>;
}

export function PluginManager({ ref }: PluginManagerProps) {
  useImperativeHandle(ref, () => ({ refresh: () => {}, addPendingIds: () => {} }), []);
  return <Placeholder name="PluginManager" />;
}
