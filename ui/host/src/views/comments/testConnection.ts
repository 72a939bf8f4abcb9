// A connected connection record for the comments tab's tests.
import type { Connection } from "../../types";

export function connection(id: string, extra: Partial<Connection> = {}): Connection {
  return {
    connection_id: id,
    plugin_id: null,
    status: { type: "Connected" },
    site_id: "yt",
    url: null,
    browser_id: null,
    advanced_settings: null,
    input_state: null,
    comment_state: null,
    input_info: null,
    name: `name-${id}`,
    account_info: null,
    comment_availability: null,
    ...extra,
  };
}
