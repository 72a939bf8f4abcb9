// Images from outside (avatars, badges, emotes, rich-text parts) are shown only
// from web addresses or inline image data; anything else (javascript:, file:,
// blob:, data: of other types) is not loaded at all.
const SAFE_IMAGE_URL = /^(https?:\/\/|data:image\/)/i;

export function isSafeImageUrl(url: unknown): url is string {
  return typeof url === "string" && SAFE_IMAGE_URL.test(url);
}
