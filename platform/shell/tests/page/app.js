// Calls commands, shows a reply and an event, and reports what it saw back
// to the native side with one last command.
import { describe } from './util.js';

const plx = window.__PLX__;
const report = {};

async function rejection(promise) {
  try {
    await promise;
    return 'resolved';
  } catch (e) {
    return e;
  }
}

async function main() {
  report.bridge_frozen = Object.isFrozen(plx);
  report.pong = await plx.invoke('ping', { value: 41 });
  document.getElementById('reply').textContent = describe(report.pong);

  report.unknown = await rejection(plx.invoke('no_such_command', {}));
  report.failure = await rejection(plx.invoke('fail'));
  report.dropped = await rejection(plx.invoke('drop', {}));
  report.shell_unknown = await rejection(plx.invoke('plugin:nope|x', {}));
  // Written text keeps its members' order, nested ones too.
  const written = await plx.invoke('written', {});
  report.written_keys = [Object.keys(written), Object.keys(written.inner)];
  report.written_text = written.text;
  report.map_status = (await fetch('./app.js.map')).status;
  report.missing_status = (await fetch('./missing.js')).status;

  // Leaving the page's origin is refused; the page stays.
  location.assign('https://example.invalid/');
  await new Promise((resolve) => setTimeout(resolve, 300));
  report.location = location.href;

  let calls = 0;
  const removed = plx.listen('tick', () => { calls += 1; });
  removed();
  const stopWritten = plx.listen('written-tick', (payload) => {
    stopWritten();
    report.written_event_keys = [Object.keys(payload), Object.keys(payload.inner)];
  });
  const stop = plx.listen('tick', async (payload) => {
    stop();
    document.getElementById('event').textContent = describe(payload);
    report.tick = payload;
    report.removed_listener_calls = calls;
    await plx.invoke('report', report);
  });
  await plx.invoke('ready', {});
}

main().catch((e) => plx.invoke('report', { fatal: String(e) }));
