import { Fragment } from "react";
import { RecordedText } from "../RecordedText";
import type { ConnectionPart } from "./listFields";

/** A connection's line: its parts joined by single blanks, each recorded text isolated. */
export function ConnectionLine({ parts }: { parts: readonly ConnectionPart[] }) {
  return (
    <>
      {parts.map((p, i) => (
        <Fragment key={i}>
          {i > 0 && " "}
          {p.before}
          <RecordedText text={p.text} />
          {p.after}
        </Fragment>
      ))}
    </>
  );
}
