// The colour rules of one comment row. They hold live references, so a row
// drawn again after a settings, connection or site change shows the change.
import type { Connection, CoreSettings, LiveRef, UserSettingsMap } from "../types";

export interface ColorInfoSources {
  settingsRef: LiveRef<CoreSettings | null>;
  connectionMapRef: LiveRef<ReadonlyMap<string, Connection>>;
  siteDisplayNamesRef: LiveRef<ReadonlyMap<string, string>>;
  userSettingsRef: LiveRef<UserSettingsMap>;
}

type Obj = Record<string, unknown>;

function obj(v: unknown): Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : {};
}

function nonEmpty(v: unknown): string | undefined {
  return typeof v === "string" && v !== "" ? v : undefined;
}

export class CommentColorInfo {
  constructor(
    readonly sources: ColorInfoSources,
    readonly connectionId: string,
    /** The user key of the row's author. */
    readonly userId: string,
    readonly isFirst: boolean,
  ) {}

  private settings(): Obj {
    return obj(this.sources.settingsRef.current);
  }

  isFirstCommentHighlightActive(): boolean {
    return this.isFirst && this.settings().enable_first_comment_highlight === true;
  }

  isDefaultCommentStyleActive(): boolean {
    return this.settings().enable_default_comment_style === true;
  }

  getSiteDisplayName(): string | undefined {
    const siteId = this.sources.connectionMapRef.current.get(this.connectionId)?.site_id;
    return siteId ? this.sources.siteDisplayNamesRef.current.get(siteId) : undefined;
  }

  getBackColor(): string {
    return this.color("bgColor", "#7c3aed", "transparent", "transparent", "transparent");
  }

  getTextColor(): string {
    return this.color("textColor", "#ffffff", "inherit", "inherit", "#ffffff");
  }

  getFontSize(): string | undefined {
    const s = this.settings();
    const size = (style: unknown, fallback: string) => {
      const n = obj(style).fontSize;
      return typeof n === "number" ? `${n}px` : fallback;
    };
    if (this.isFirstCommentHighlightActive()) return size(s.first_comment_style, "20px");
    if (this.isDefaultCommentStyleActive()) return size(s.default_comment_style, "14px");
    return undefined;
  }

  getFontWeight(): "bold" | undefined {
    const s = this.settings();
    if (this.isFirstCommentHighlightActive()) return obj(s.first_comment_style).bold === false ? undefined : "bold";
    if (this.isDefaultCommentStyleActive()) return obj(s.default_comment_style).bold === true ? "bold" : undefined;
    return undefined;
  }

  private color(
    field: "bgColor" | "textColor",
    highlight: string,
    none: string,
    siteFallback: string,
    connectionFallback: string,
  ): string {
    const own = nonEmpty(this.sources.userSettingsRef.current[this.userId]?.[field]);
    if (own) return own;
    const s = this.settings();
    if (this.isFirstCommentHighlightActive()) return nonEmpty(obj(s.first_comment_style)[field]) ?? highlight;
    if (s.enable_color_by_plugin_or_connection !== true) return none;
    if (s.color_mode === "site") {
      const name = this.getSiteDisplayName();
      if (name !== undefined) return nonEmpty(obj(obj(s.site_colors)[name])[field]) ?? siteFallback;
      return none;
    }
    if (s.color_mode === "connection") {
      const conn = this.sources.connectionMapRef.current.get(this.connectionId);
      return nonEmpty(obj(conn?.advanced_settings)[field]) ?? connectionFallback;
    }
    return none;
  }
}
