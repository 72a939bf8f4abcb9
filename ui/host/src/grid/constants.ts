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
// WebKitGTK lays rows out correctly far beyond this (its layout units reach
// about 33,554,431 px) but paints nothing placed beyond 2^24 = 16,777,216 px,
// where the single-precision floats of painting stop holding every whole
// pixel: rows paint under a 16,000,000 px cap and not under 17,500,000 px or
// 30,000,000 px. 15,000,000 px keeps a margin below that limit.
export const HEIGHT_CAP_PX = 15_000_000;
export const USER_SCROLL_WINDOW_MS = 1200;
export const DETACH_DISTANCE_PX = 24;
export const ROW_MIN_HEIGHT_PX = 41;
export const MIN_COLUMN_WIDTH_PX = 50;
export const RESIZE_HANDLE_PX = 8;
export const SELECTED_ROW_BACKGROUND = "#264653";
export const DRAG_ACCENT = "#4a9eff";
