import { errorText, invoke } from "@plx/shared/native";
import { logger } from "@plx/shared/logger";
import type { Connection } from "../types";

function present(v: unknown): boolean {
  return v !== null && v !== undefined && v !== "";
}

/** Connections with a site, a plugin and a cookie browser that still lack account information. */
export function accountPrefetchTargets(connections: readonly Connection[]): Connection[] {
  return connections.filter(
    (c) => present(c.plugin_id) && present(c.site_id) && present(c.browser_id) && !present(c.account_info),
  );
}

/** Asks for the account information of every target at once and waits until all have settled. */
export async function prefetchAccountInfo(reason: string, connections: readonly Connection[]): Promise<void> {
  const targets = accountPrefetchTargets(connections);
  logger.info("startup account-info prefetch check", {
    reason,
    connectionCount: connections.length,
    targetCount: targets.length,
  });
  await Promise.all(
    targets.map((c) =>
      invoke("fetch_account_info", { connectionId: c.connection_id }).then(
        () => {
          logger.info("fetch_account_info invoked from startup preload", {
            reason,
            connectionId: c.connection_id,
            siteId: c.site_id,
            browserId: c.browser_id,
          });
        },
        (e: unknown) => {
          logger.warn("fetch_account_info failed from startup preload", {
            reason,
            connectionId: c.connection_id,
            error: errorText(e),
          });
        },
      ),
    ),
  );
}
