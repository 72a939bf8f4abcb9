// Page errors reach the recorder's log through `frontend_trace`.
import { invoke } from "@plx/shared/native";
import { errorReportFields, installGlobalErrorHooks } from "@plx/shared/logger";
import { CMD } from "./commands";

/** Sends one error record; a failed call is dropped. */
export function reportFrontendError(message: string, error: unknown): void {
  invoke(CMD.frontendTrace, { level: "error", message, fields: errorReportFields(error) }).catch(() => {});
}

/** Reports script errors and unhandled promise rejections of the page. */
export function installErrorHooks(target: Window = window): () => void {
  return installGlobalErrorHooks(target, reportFrontendError);
}
