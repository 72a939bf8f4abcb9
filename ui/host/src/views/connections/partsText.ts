import type { MessagePart } from "../../types";

/** The text parts joined with nothing between them; image parts are left out. */
export function partsText(parts: readonly MessagePart[] | null | undefined): string {
  if (!Array.isArray(parts)) return "";
  return parts.map((p) => (p?.type === "text" && typeof p.text === "string" ? p.text : "")).join("");
}
