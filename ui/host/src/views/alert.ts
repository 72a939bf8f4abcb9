// The web view's plain alert box, for failures the user must see. It shows
// its text as plain text, whatever the text holds.
import { errorText } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";

export function showAlert(text: string): void {
  try {
    window.alert(text);
  } catch (e) {
    logger.error("Failed to show alert", { error: errorText(e) });
  }
}
