// The grid's fixed sizes and timings.
export const CELL_PADDING_PX = 8;
export const OVERSCAN_PX = 300;
export const BOTTOM_THRESHOLD_PX = 60;
export const FIRST_BATCH_ROWS = 50;
export const SMALLEST_BATCH_ROWS = 20;
export const LARGEST_BATCH_ROWS = 300;
export const BATCH_BUDGET_MS = 24;
export const ROWS_BEFORE_REESTIMATE = 100;
export const REESTIMATE_THRESHOLD = 0.05;
export const REESTIMATE_INTERVAL_MS = 2000;
export const MEASURE_WHEN_QUIET_MS = 300;
// WebKitGTK lays out but no longer paints content placed near 30,000,000 px;
// 15,000,000 px is drawn correctly and leaves room for mapped positions.
export const HEIGHT_CAP_PX = 15_000_000;
export const USER_SCROLL_WINDOW_MS = 1200;
export const DETACH_DISTANCE_PX = 24;
export const ROW_MIN_HEIGHT_PX = 41;
export const MIN_COLUMN_WIDTH_PX = 50;
export const RESIZE_HANDLE_PX = 8;
export const SELECTED_ROW_BACKGROUND = "#264653";
export const DRAG_ACCENT = "#4a9eff";
