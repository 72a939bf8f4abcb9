// Stand-in for the updates view: its status line and its two actions.
import { Placeholder } from "../Placeholder";
import type { UpdateInfo } from "../../types";

export interface UpdatesViewProps {
  updateInfo: UpdateInfo | null;
  checkingUpdate: boolean;
  downloadingUpdate: boolean;
  updateMessage: string;
  onCheckForUpdates: () => void;
  onDownloadAndApplyUpdate: () => void;
}

export function UpdatesView({ updateMessage, onCheckForUpdates, onDownloadAndApplyUpdate }: UpdatesViewProps) {
  return (
    <Placeholder name="UpdatesView">
      <p role="status">{updateMessage}</p>
      <button onClick={onCheckForUpdates}>check</button>
      <button onClick={onDownloadAndApplyUpdate}>apply</button>
    </Placeholder>
  );
}
