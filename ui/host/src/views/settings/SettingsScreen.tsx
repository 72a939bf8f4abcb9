// Stand-in for the settings screen.
import { Placeholder } from "../Placeholder";

export interface SettingsScreenProps {
  /** Opens the comments tab and reloads the core settings. */
  onClose: () => void;
  /** Reloads the core settings. */
  onApply: () => void;
}

export function SettingsScreen(_props: SettingsScreenProps) {
  return <Placeholder name="SettingsScreen" />;
}
