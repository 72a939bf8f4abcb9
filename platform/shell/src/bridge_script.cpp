/*
 * Holds the script that forms the page's half of the native bridge. The page calls invoke, which
 * posts a command as JSON text and turns the reply into a resolved or rejected promise. Events go
 * the other way: the native side evaluates a call to __dispatch, which passes the payload to the
 * callbacks registered with listen.
 */
#include "plx/platform/shell/shell.hpp"

namespace plx::platform::shell {

// Injected at document start into the top frame. Replies come back as JSON
// text {"ok": value} or {"error": text}, so the page always sees plain
// values and error strings, never engine-made Error objects.
std::string_view bridge_script() {
    // The script does nothing when window.__PLX__ already exists. Each listen call wraps its
    // callback in a new entry, so a function registered twice runs twice and unlisten removes just
    // its own entry. Dispatch walks a copy of the set, so callbacks may add or remove listeners;
    // an error is rethrown from a timer so the remaining callbacks still run.
    return R"js((() => {
  'use strict';
  if (window.__PLX__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.plx;
  const listeners = new Map();
  const bridge = {
    invoke(command, args) {
      if (!channel) return Promise.reject('native bridge unavailable');
      let text;
      try {
        text = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(String(e));
      }
      return channel.postMessage(text).then(
        (reply) => {
          const answer = JSON.parse(reply);
          if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
          return answer.ok;
        },
        (e) => { throw (e && e.message) ? e.message : String(e); });
    },
    listen(event, callback) {
      const name = String(event);
      let entries = listeners.get(name);
      if (!entries) { entries = new Set(); listeners.set(name, entries); }
      const entry = { callback };
      entries.add(entry);
      return () => {
        entries.delete(entry);
        if (entries.size === 0 && listeners.get(name) === entries) listeners.delete(name);
      };
    },
  };
  Object.defineProperty(bridge, '__dispatch', {
    value(event, payload) {
      const entries = listeners.get(event);
      if (!entries) return;
      for (const entry of [...entries]) {
        try { entry.callback(payload, event); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, '__PLX__', { value: bridge, writable: false, configurable: false });
})();
)js";
}

}  // namespace plx::platform::shell
