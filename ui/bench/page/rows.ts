// Comment records as a site plugin's would look: short and long texts (some
// wrap over several lines), a few badges, an emote image now and then.
import type { CommentRecord } from "../../host/src/types";

const WORDS = ["こんにちは", "草", "wwww", "すごい", "nice", "GG", "初見です", "かわいい", "それな", "8888", "おつ", "lol"];
const EMOTE = "data:image/svg+xml;base64," + btoa('<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22"><circle cx="11" cy="11" r="10" fill="gold"/></svg>');

let seed = 12345;
const random = () => {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed / 0x7fffffff;
};

export const CONNECTIONS = [0, 1, 2].map((i) => `00000000-0000-4000-8000-00000000000${i}`);

let next = 0;

export function makeRows(count: number, nowSeconds: number): CommentRecord[] {
  const rows: CommentRecord[] = [];
  for (let k = 0; k < count; k++) {
    const n = next++;
    const words = 1 + Math.floor(random() * random() * 40);
    let text = "";
    for (let w = 0; w < words; w++) text += WORDS[Math.floor(random() * WORDS.length)] + " ";
    const parts: CommentRecord["text"] = [{ type: "text", text }];
    if (n % 25 === 0) parts.push({ type: "image", url: EMOTE, alt: ":star:", width: 22, height: 22 });
    const user = Math.floor(random() * 5000);
    rows.push({
      id: `m-${n}`,
      user_name: [{ type: "text", text: `視聴者${user}` }],
      user_id: `user-${user}`,
      site_id: "bench",
      badges: n % 40 === 0 ? [{ name: "member" }] : [],
      text: parts,
      timestamp: nowSeconds,
      connection_id: CONNECTIONS[n % CONNECTIONS.length],
      is_visible: true,
      replaces_id: null,
      kind: n % 500 === 0 ? "monetary" : "chat",
      amount_text: n % 500 === 0 ? "¥500" : undefined,
      is_first: n % 97 === 0,
    });
  }
  return rows;
}
