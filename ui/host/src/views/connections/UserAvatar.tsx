// A round avatar cut to cover its box; a plain grey circle without a safe
// address or once the image fails to load.
import { useState } from "react";
import { isSafeImageUrl } from "@plx/shared/safeUrl";

export function UserAvatar({ url, size }: { url: string | null | undefined; size: number }) {
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const box = { width: size, height: size, minWidth: size };
  if (!isSafeImageUrl(url) || failedUrl === url) {
    return <span data-avatar="none" className="inline-block rounded-full bg-gray-500" style={box} />;
  }
  return <img src={url} alt="" className="rounded-full object-cover" style={box} onError={() => setFailedUrl(url)} />;
}
