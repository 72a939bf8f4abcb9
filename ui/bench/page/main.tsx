// The benchmark of the host page in the product's web view: the real page
// frame and grid get 1,000,000 comment rows, then 30 s of scrolling with an
// inflow of 1,000 rows per second; frame times and memory are reported to
// the program that hosts the page.
import { Profiler, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { setNativeBridge } from "@plx/shared/native";
import { createI18n } from "../../host/src/i18n";
import { PageFrame } from "../../host/src/PageFrame";
import "./bench.css";
import { BenchBridge, report } from "./bridge";
import { makeRows } from "./rows";

const params = new URLSearchParams(location.search);
const TOTAL_ROWS = Number(params.get("rows") ?? 1_000_000);
const RUN_SECONDS = Number(params.get("seconds") ?? 30);
const INFLOW_PER_SECOND = Number(params.get("inflow") ?? 1000);
const SCROLLING = params.get("scroll") !== "0";
const LOAD_CHUNK = 20_000;

const bridge = new BenchBridge();
const commits: number[] = [];
let recordCommits = false;
const onCommit = (_id: string, _phase: string, actual: number) => {
  if (recordCommits) commits.push(actual);
};
setNativeBridge(bridge);

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

// The time from a frame's callbacks to the first task after that frame's
// drawing: what its style, layout and painting took.
const drawing: number[] = [];
const afterDrawing = new MessageChannel();
let frameStart = 0;
afterDrawing.port1.onmessage = () => drawing.push(performance.now() - frameStart);
function markFrame(t: number) {
  frameStart = t;
  afterDrawing.port2.postMessage(null);
}
const log = (message: string) => void report("bench_log", { message });

function percentile(sorted: number[], p: number): number {
  if (sorted.length === 0) return 0;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function commentBox(): HTMLElement {
  const box = document.querySelector<HTMLElement>('[role="table"][aria-label="comments"]');
  if (!box) throw new Error("comment grid not found");
  return box;
}

async function load() {
  const now = Math.floor(Date.now() / 1000);
  for (let sent = 0; sent < TOTAL_ROWS; sent += LOAD_CHUNK) {
    bridge.emit("comment-received", makeRows(Math.min(LOAD_CHUNK, TOTAL_ROWS - sent), now));
    // One flush per chunk: the 32 ms window passes, then the page draws.
    await new Promise((r) => setTimeout(r, 40));
    await frame();
  }
  // Let the last flush and the measuring settle.
  for (let i = 0; i < 60; i++) await frame();
  return commentBox().getAttribute("aria-rowcount");
}

async function run() {
  const box = commentBox();
  const deltas: number[] = [];
  // Frames that missed the next one, in the order they came.
  const long: number[] = [];
  const inflow = setInterval(() => {
    if (INFLOW_PER_SECOND > 0) bridge.emit("comment-received", makeRows(INFLOW_PER_SECOND / 100, Math.floor(Date.now() / 1000)));
  }, 10);
  const start = performance.now();
  recordCommits = true;
  let last = await frame();
  let n = 0;
  let measuring = 0;
  while (last - start < RUN_SECONDS * 1000) {
    // Scrolling: wheel turns up and down in turns of two seconds, a jump to a random place every five.
    const phase = Math.floor((last - start) / 2000);
    if (SCROLLING) box.dispatchEvent(new WheelEvent("wheel", { deltaY: phase % 2 === 0 ? -120 : 120, deltaMode: 0, bubbles: true, cancelable: true }));
    if (SCROLLING && n % 300 === 150) box.scrollTop = Math.random() * (box.scrollHeight - box.clientHeight);
    const t = await frame();
    markFrame(performance.now());
    measuring += box.querySelector('[role="table"] > div:last-child > div[aria-hidden="true"]')?.childElementCount ?? 0;
    deltas.push(t - last);
    if (t - last > 33) long.push(Math.round(t - last));
    last = t;
    n++;
  }
  clearInterval(inflow);
  recordCommits = false;
  const c = commits.slice().sort((a, b) => a - b);
  for (let i = 0; i < 10; i++) await frame();
  const sorted = deltas.slice().sort((a, b) => a - b);
  const drawn = drawing.slice().sort((a, b) => a - b);
  return {
    frames: deltas.length,
    p50_ms: percentile(sorted, 50),
    p99_ms: percentile(sorted, 99),
    max_ms: sorted.at(-1) ?? 0,
    rows: Number(box.getAttribute("aria-rowcount")),
    drawing_p50_ms: Math.round(percentile(drawn, 50)),
    drawing_p75_ms: Math.round(percentile(drawn, 75)),
    drawing_p90_ms: Math.round(percentile(drawn, 90)),
    drawing_p99_ms: Math.round(percentile(drawn, 99)),
    // React commits of the page (render time), from the profiling build.
    commits: c.length,
    commit_p50_ms: percentile(c, 50),
    commit_p99_ms: percentile(c, 99),
    commit_max_ms: c.at(-1) ?? 0,
    long_commits: commits.filter((d) => d > 16).map(Math.round).join(" "),
    long_frames_ms: long.join(" "),
    measuring_layer_rows_per_frame: Math.round(measuring / Math.max(1, deltas.length)),
  };
}

/** How fast the script engine runs here: a fixed loop of arithmetic and objects. */
function engineSpeed(): string {
  const t0 = performance.now();
  let sum = 0;
  for (let i = 0; i < 5_000_000; i++) sum += { v: i }.v % 7;
  return `engine: 5M iterations in ${(performance.now() - t0).toFixed(0)} ms (${sum})`;
}

async function main() {
  await new Promise((r) => setTimeout(r, 500));
  log(engineSpeed());
  log(`loading ${TOTAL_ROWS} rows`);
  const t0 = performance.now();
  const loaded = await load();
  const memoryLoaded = await report("bench_memory");
  log(`loaded ${loaded} rows in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  const box = commentBox();
  const block = box.querySelector<HTMLElement>('[role="table"] > div:last-child > div:last-child');
  log(
    `grid: scrollTop ${box.scrollTop} scrollHeight ${box.scrollHeight} clientHeight ${box.clientHeight} ` +
      `drawn rows ${block?.childElementCount ?? 0} at top ${block?.style.top ?? "?"}`,
  );
  const figures = await run();
  const memoryAfter = await report("bench_memory");
  await report("bench_done", { ...figures, memory_loaded: memoryLoaded, memory_after: memoryAfter });
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <I18nextProvider i18n={createI18n()}>
        <Profiler id="page" onRender={onCommit}>
          <PageFrame />
        </Profiler>
      </I18nextProvider>
    </StrictMode>,
  );
  main().catch((e) => report("bench_done", { error: String(e) }));
}
