/** The list with the trimmed word appended, or null when it is empty or already listed (case-sensitive). */
export function withNgWord(words: readonly string[], text: string): string[] | null {
  const word = text.trim();
  if (word === "" || words.includes(word)) return null;
  return [...words, word];
}

/** The list without every entry equal to the word. */
export function withoutNgWord(words: readonly string[], word: string): string[] {
  return words.filter((w) => w !== word);
}
