// Recorded texts carry whatever the sites sent, direction controls included:
// a right-to-left override at the end of a sender name must not reorder the
// body or the labels that stand beside it. Each view is walked through the
// real frame, and every recorded text on screen must stand in its own isolate.
import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it } from "vitest";
import { VISIBLE_FIELDS_KEY } from "../sessions/listFields";
import { comment, idleRecorderBridge, session, stats } from "../testing/records";
import type { SessionSearchResult } from "../types";
import { AppShell } from "./AppShell";

const RLO = "\u202e";
const TITLE = `朝配信${RLO}`;
const CONNECTION = `配信A${RLO}`;
const SITE = `youtube${RLO}`;
const BROADCASTER = `Bob${RLO}`;
const SENDER = `alice${RLO}`;
const SENDER_ID = `id-${RLO}`;
const BODY = `こんにちは${RLO}`;
const SERVICE = `svc${RLO}`;
const KIND = `Superchat${RLO}`;
const QUERY = `none${RLO}`;

const CONNECTION_ID = "00000000-0000-0000-0000-00000000000a";
const SESSION = session({
  label: TITLE,
  connections: [{ connection_id: CONNECTION_ID, name: CONNECTION, site_name: SITE, broadcaster_name: BROADCASTER }],
});
const ROW = comment(1, { sender_name: SENDER, sender_id: SENDER_ID, body: BODY, service: SERVICE });
const RESULT: SessionSearchResult = { ...SESSION, match_count: 1, matches: [ROW] };

function textNodesHolding(text: string): Text[] {
  const found: Text[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.includes(text)) found.push(node as Text);
  }
  return found;
}

/**
 * Every text node holding `text` holds it alone in a <bdi>, or, where only plain
 * text may stand (an option's label), between first-strong and pop isolates.
 */
async function expectIsolated(view: string, text: string) {
  const where = `${JSON.stringify(text)} in the ${view}`;
  await waitFor(() => expect(textNodesHolding(text), `${where} is on screen`).not.toEqual([]));
  for (const node of textNodesHolding(text)) {
    const parent = node.parentElement!;
    const alone = parent.tagName === "BDI" && parent.textContent === text;
    const wrapped = node.data.includes(`\u2068${text}\u2069`);
    expect(alone || wrapped, `${where} isolated: ${parent.outerHTML}`).toBe(true);
  }
}

beforeEach(() => window.localStorage.clear());

describe("recorded texts in the recorder's views", () => {
  it("stand each in a bidirectional isolate", async () => {
    window.localStorage.setItem(VISIBLE_FIELDS_KEY, '["connection_name","site_name","broadcaster_name"]');
    idleRecorderBridge()
      .handle("get_connection_status", () => "connected")
      .handle("get_known_connections", () => [{ connection_id: CONNECTION_ID, name: CONNECTION }])
      .handle("get_excluded_connections", () => [CONNECTION_ID])
      .handle("list_sessions", () => [SESSION])
      .handle("get_session_comments", () => ({ total: 1, rows: [ROW] }))
      .handle("get_session_facets", () => ({
        services: [
          { service: SERVICE, count: 1 },
          { service: "other", count: 1 },
        ],
        senders: [],
      }))
      .handle("get_session_stats", () =>
        stats({
          total_comments: 2,
          services: [{ service: SERVICE, count: 1 }],
          top_senders: [{ sender_id: SENDER_ID, sender_name: SENDER, count: 1 }],
          kinds: [
            { kind: KIND, count: 1 },
            { kind: "Chat", count: 1 },
          ],
        }),
      )
      .handle("search_sessions", (a) => (a.query === QUERY ? [] : [RESULT]));
    await act(async () => {
      render(<AppShell />);
    });
    const tab = (name: string) => userEvent.click(screen.getByRole("tab", { name }));
    const searchFor = async (text: string) => {
      const box = screen.getByPlaceholderText("キーワード（本文・投稿者名）");
      await userEvent.clear(box);
      await userEvent.type(box, `${text}{Enter}`);
    };

    const views: [string, () => Promise<unknown>, string[]][] = [
      ["record tab", async () => {}, [CONNECTION]],
      ["session list", () => tab("コメントログ"), [TITLE, CONNECTION, SITE, BROADCASTER]],
      ["session detail", () => userEvent.click(screen.getByTitle("クリックで詳細を見る")), [TITLE, SENDER, BODY, SERVICE]],
      ["sender filter", () => userEvent.click(screen.getByRole("button", { name: SENDER })), [SENDER_ID]],
      ["statistics", () => tab("統計"), [SERVICE, SENDER, KIND]],
      ["search results", () => tab("検索").then(() => searchFor("x")), [TITLE, SENDER, BODY, SERVICE]],
      ["search without a match", () => searchFor(QUERY), [QUERY]],
    ];
    for (const [view, show, texts] of views) {
      await show();
      for (const text of texts) await expectIsolated(view, text);
    }
  });
});
