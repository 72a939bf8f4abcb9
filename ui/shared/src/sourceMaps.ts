// Maps a place in the compiled page script back to the page's sources, when
// the script's source map can be fetched. The decoder is loaded on first use;
// each map is fetched at most once per page life, a failure included.
import type { PageSourceLocation } from "./stackLocation";

interface DecodedMap {
  originalPositionFor(position: { line: number; column: number }): {
    source: string | null;
    line: number | null;
    column: number | null;
    name: string | null;
  };
}

const cache = new Map<string, Promise<DecodedMap | null>>();

/** Forgets every loaded map (tests). */
export function clearSourceMapCache(): void {
  cache.clear();
}

async function loadMap(url: string): Promise<DecodedMap | null> {
  try {
    const response = await fetch(url);
    if (!response.ok) return null;
    const raw: unknown = await response.json();
    const { SourceMapConsumer } = await import("source-map-js");
    return new SourceMapConsumer(raw as ConstructorParameters<typeof SourceMapConsumer>[0]) as unknown as DecodedMap;
  } catch {
    return null;
  }
}

function isCompiledScript(file: string): boolean {
  return !file.startsWith("/src/") && !file.startsWith("src/") && file.startsWith("/assets/") && file.endsWith(".js");
}

export async function resolveSourceLocation(
  location: PageSourceLocation | undefined,
): Promise<PageSourceLocation | undefined> {
  if (!location) return undefined;
  if (!isCompiledScript(location.file)) return location;
  try {
    const url = `${location.file}.map`;
    let pending = cache.get(url);
    if (!pending) {
      pending = loadMap(url);
      cache.set(url, pending);
    }
    const map = await pending;
    if (!map) return location;
    // Stack columns count from 1, the map's from 0.
    const found = map.originalPositionFor({ line: location.line, column: Math.max(0, location.column - 1) });
    if (!found.source || !found.line) return location;
    const resolved: PageSourceLocation = { file: found.source, line: found.line, column: (found.column ?? 0) + 1 };
    const fn = found.name ?? location.function;
    if (fn) resolved.function = fn;
    return resolved;
  } catch {
    return location;
  }
}
