export const EXPORT_FORMATS: readonly { format: string; label: string }[] = [
  { format: "csv", label: "CSV（Excel 対応）" },
  { format: "json", label: "JSON" },
  { format: "srt", label: "SRT 字幕（動画編集用）" },
  { format: "ass", label: "ASS 字幕（動画編集用）" },
  { format: "html", label: "HTML ログ" },
];
