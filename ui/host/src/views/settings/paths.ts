// Dotted paths into plain JSON objects ("a.b.c").
type Obj = Record<string, unknown>;

export function isObject(v: unknown): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

/** The value at `path`, or undefined when any step is missing. */
export function getByPath(value: unknown, path: string): unknown {
  let at: unknown = value;
  for (const key of path.split(".")) {
    if (!isObject(at) || !Object.hasOwn(at, key)) return undefined;
    at = at[key];
  }
  return at;
}

/** A new object with `value` at `path`: the objects on the way are copies, all else is shared. */
export function setByPath(value: unknown, path: string, next: unknown): Obj {
  const [key, ...rest] = path.split(".");
  const base: Obj = isObject(value) ? { ...value } : {};
  base[key] = rest.length === 0 ? next : setByPath(base[key], rest.join("."), next);
  return base;
}

export function deepCopy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}
