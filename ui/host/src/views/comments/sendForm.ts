// The send form's rules: why posting is blocked, which extra options the
// plugin's schema offers, and which of them go with a comment.
import type { Connection } from "../../types";

type Translate = (key: string) => string;

/** The reason the chosen connection cannot post now, or null. */
export function blockingReason(chosenId: string, connections: readonly Connection[], t: Translate): string | null {
  if (chosenId === "") return t("commentsTab.noConnectionSelected");
  const connection = connections.find((c) => c.connection_id === chosenId);
  if (!connection || connection.status.type !== "Connected") return t("commentsTab.notConnected");
  const availability = connection.comment_availability;
  if (availability && availability.can_post === false) {
    return typeof availability.reason === "string" && availability.reason !== "" ? availability.reason : t("commentsTab.cannotPost");
  }
  return null;
}

export interface BooleanOption {
  key: string;
  label: string;
}

/** The schema's boolean members other than "text", labelled by their title or key. */
export function booleanOptions(schema: unknown): BooleanOption[] {
  const properties = (schema as { properties?: unknown } | null)?.properties;
  if (typeof properties !== "object" || properties === null || Array.isArray(properties)) return [];
  return Object.entries(properties as Record<string, unknown>)
    .filter(([key, member]) => key !== "text" && (member as { type?: unknown } | null)?.type === "boolean")
    .map(([key, member]) => {
      const title = (member as { title?: unknown }).title;
      return { key, label: typeof title === "string" && title !== "" ? title : key };
    });
}

export type FormValues = { text: string } & Record<string, unknown>;

export const EMPTY_FORM: FormValues = { text: "" };

/** The touched options without the text, or null when none was touched. */
export function extraValues(values: FormValues): Record<string, unknown> | null {
  const { text: _text, ...extra } = values;
  return Object.keys(extra).length > 0 ? extra : null;
}
