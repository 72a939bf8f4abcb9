// Stand-in for the users view.
import type { Connection, UserSettingsMap } from "../../types";
import { Placeholder } from "../Placeholder";

export interface UsersViewProps {
  userSettings: UserSettingsMap;
  connections: Connection[];
  focusUserKey: string | null;
  onNicknameChange: (siteId: string, userId: string, nickname: string) => void;
  onPlxNgChange: (siteId: string, userId: string, isNg: boolean) => void;
  onColorChange: (siteId: string, userId: string, field: "bgColor" | "textColor", value: string) => void;
}

export function UsersView(_props: UsersViewProps) {
  return <Placeholder name="UsersView" />;
}
