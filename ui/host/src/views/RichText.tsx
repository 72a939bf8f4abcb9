import { isSafeImageUrl } from "@plx/shared/safeUrl";
import type { MessagePart } from "../types";

/** Text parts as text, image parts as images (only from safe addresses). */
export function RichText({ parts }: { parts: readonly MessagePart[] }) {
  return (
    <>
      {parts.map((part, i) => {
        if (part.type === "image") {
          if (!isSafeImageUrl(part.url)) return null;
          const alt = typeof part.alt === "string" ? part.alt : "";
          return <img key={i} src={part.url} alt={alt} title={alt || undefined} className="inline-block h-5 align-middle" />;
        }
        return <span key={i}>{typeof part.text === "string" ? part.text : ""}</span>;
      })}
    </>
  );
}
