// Stand-in for the NG words view: it lists the words.
import { Placeholder } from "../Placeholder";

export interface NgWordsViewProps {
  ngWords: string[];
  /** Replaces the frame's list; the view saves the words itself. */
  onWordsChange: (words: string[]) => void;
}

export function NgWordsView({ ngWords }: NgWordsViewProps) {
  return (
    <Placeholder name="NgWordsView">
      <ul>
        {ngWords.map((w) => (
          <li key={w}>{w}</li>
        ))}
      </ul>
    </Placeholder>
  );
}
