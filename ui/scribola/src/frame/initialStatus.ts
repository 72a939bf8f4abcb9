import type { RecorderStatus } from "../types";

/** What the frame shows before the recorder has told its status. */
export const INITIAL_RECORDER_STATUS: RecorderStatus = {
  is_recording: false,
  mode: "manual",
  comment_count: 0,
  path: null,
  elapsed_ms: null,
  save_images: false,
};
