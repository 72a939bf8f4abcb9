export function describe(value) {
  return JSON.stringify(value);
}
