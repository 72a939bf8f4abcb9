// A connected connection record for the comments tab's tests.
import { testConnection } from "../../testing/records";
import type { Connection } from "../../types";

export function connection(id: string, extra: Partial<Connection> = {}): Connection {
  return testConnection(id, { status: { type: "Connected" }, site_id: "yt", name: `name-${id}`, ...extra });
}
