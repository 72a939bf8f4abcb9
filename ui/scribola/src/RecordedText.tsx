// Recorded texts (sender names, bodies, titles, services, connection names)
// carry whatever the sites sent, direction controls included. Each one is
// shown in its own bidirectional isolate, so that a right-to-left override at
// the end of a name cannot reorder the texts that stand beside it.

/** A recorded text in a <bdi>, which isolates it and takes its direction from its own letters. */
export function RecordedText({ text, className }: { text: string; className?: string }) {
  return <bdi className={className}>{text}</bdi>;
}

/** The same isolate for places that hold plain text only (an option's label). */
export function isolatedPlain(text: string): string {
  return `\u2068${text}\u2069`;
}
