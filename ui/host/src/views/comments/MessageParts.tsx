// Rich text from plugins: text parts as text, image parts as images from safe
// addresses only; an image that cannot be shown becomes its alternative text.
import { useState } from "react";
import { logger } from "@plx/shared/logger";
import { isSafeImageUrl } from "@plx/shared/safeUrl";
import type { ImagePart, MessagePart } from "../../types";

const NAME_IMAGE_PX = 16;
const TEXT_IMAGE_PX = 22;

function fallbackText(alt: string | undefined): string {
  return `[${alt || "image"}]`;
}

/** The part's own size, else the line's; never larger than the line's, aspect kept. */
export function imageSize(part: Pick<ImagePart, "width" | "height">, max: number): { width: number; height: number } {
  const w = typeof part.width === "number" && part.width > 0 ? part.width : max;
  const h = typeof part.height === "number" && part.height > 0 ? part.height : max;
  const scale = Math.min(1, max / w, max / h);
  return { width: w * scale, height: h * scale };
}

function PartImage({ part, isUsername }: { part: ImagePart; isUsername: boolean }) {
  const [failed, setFailed] = useState(false);
  const alt = typeof part.alt === "string" ? part.alt : undefined;
  if (failed || !isSafeImageUrl(part.url)) {
    return <span className="text-xs text-gray-500">{fallbackText(alt)}</span>;
  }
  const size = imageSize(part, isUsername ? NAME_IMAGE_PX : TEXT_IMAGE_PX);
  return (
    <img
      src={part.url}
      alt={alt ?? ""}
      title={alt}
      loading="lazy"
      width={size.width}
      height={size.height}
      style={{ display: "inline-block", objectFit: "contain", verticalAlign: isUsername ? "middle" : "text-bottom" }}
      onError={() => {
        setFailed(true);
        logger.warn("message part image failed to load", { url: part.url, alt: alt ?? null, isUsername });
      }}
    />
  );
}

export function MessageParts({ parts, isUsername = false }: { parts: readonly MessagePart[]; isUsername?: boolean }) {
  if (!Array.isArray(parts)) return null;
  return (
    <>
      {parts.map((part, i) =>
        part?.type === "image" ? (
          <PartImage key={i} part={part} isUsername={isUsername} />
        ) : (
          <span key={i}>{typeof part?.text === "string" ? part.text : ""}</span>
        ),
      )}
    </>
  );
}
