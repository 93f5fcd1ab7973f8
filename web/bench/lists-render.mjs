#!/usr/bin/env node
// Benchmark (not a test): my playlist of 5,000 songs in the browser-preview build in Debian's
// Chromium. Prints
// - the first show of the "我的歌单" view (from the navigation click to the end of the first frame
//   that shows its rows: painted and committed), as a user meets it: the view is built ahead, parked,
//   once the songs are loaded and the page is idle; and what building it ahead costs the page then;
// - the first render of a view not built ahead (the page's idle callbacks held back), as when the
//   click comes before the page was idle;
// - for two scrolling speeds (a fast wheel over the first rows, a fling through the whole list),
//   each frame's main-thread time and the longest main-thread task,
// all taken from Chromium's own trace: wall time, and the thread's own time, which a busy machine
// inflates less.
//
//   node bench/lists-render.mjs [--songs 5000] [--runs 5] [--profile click.cpuprofile] [--css RULES]
//
// Builds the preview test build (dist-preview) first unless --no-build is given. --profile writes
// the JS CPU profile of the last run's click on the view built ahead (open it in DevTools'
// Performance panel). --css adds a style sheet to the page before the click, to see what a rule
// costs (knock one out, say).

import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { build, preview } from 'vite';
import { chromium } from 'playwright-core';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? Number(args[index + 1]) : fallback;
};
const textOption = (name) => {
  const index = args.indexOf(`--${name}`);
  return index >= 0 ? args[index + 1] : null;
};
const PROFILE = textOption('profile');
const CSS = textOption('css');
const SONGS = option('songs', 5000);
const RUNS = option('runs', 5);
const root = fileURLToPath(new URL('..', import.meta.url));
// the build's configuration names its pages relative to the web folder
process.chdir(root);
const MODE = 'preview-test';
const SESSION = {
  accessToken: 'mock-preview-access-token',
  user: { id: 1, displayName: '预览用户', username: 'preview' },
};
// a returning user: the first run's onboarding tour masks the window (a click cannot reach the
// navigation) and re-renders on every scroll of the list
const VERSION = JSON.parse(readFileSync(new URL('../package.json', import.meta.url), 'utf8')).version;

if (!args.includes('--no-build')) {
  await build({ root, mode: MODE, logLevel: 'error', configFile: `${root}/vite.config.ts` });
}
const server = await preview({ root, mode: MODE, logLevel: 'error', configFile: `${root}/vite.config.ts`, preview: { host: '127.0.0.1', port: 0 } });
const url = server.resolvedUrls.local[0];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
});

const FRAME_MS = 1000 / 60;
/** The value at fraction `p` of the sorted `values`. */
const percentile = (values, p) => values[Math.min(values.length - 1, Math.floor(p * values.length))] ?? 0;
const median = (values) => percentile([...values].sort((a, b) => a - b), 0.5);
// a fast turn of the wheel (7,200 px/s at 60 Hz, two to three rows a frame) over the first 1,250
// rows, and a fling through the whole list (28,800 px/s, ten rows a frame)
const SPEEDS = [
  { name: 'wheel', step: 120, distance: 60000 },
  { name: 'fling', step: 480, distance: Infinity },
];

function traceEvents(buffer) {
  const trace = JSON.parse(buffer.toString('utf8'));
  return trace.traceEvents ?? trace;
}

/** The renderer main thread's tasks of a trace. */
function mainThreadTasks(events) {
  const rendererMain = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  return events.filter(
    (e) => e.name === 'RunTask' && e.ph === 'X' && (!rendererMain || (e.pid === rendererMain.pid && e.tid === rendererMain.tid)),
  );
}

// a task's own time on its thread: on a busy machine its wall time includes the time the renderer
// waited for a core
const ownMs = (task) => (task.tdur ?? task.dur ?? 0) / 1000;
const longestOwn = (tasks) => tasks.reduce((max, task) => Math.max(max, ownMs(task)), 0);
/** The tasks longer than a 60 Hz frame. */
const overBudget = (tasks) => tasks.filter((task) => ownMs(task) > FRAME_MS).length;

/** The trace time of the performance mark `name`. */
function markTime(events, name) {
  const mark = events.find((e) => e.name === name && e.cat?.includes('blink.user_timing'));
  if (!mark) throw new Error(`the trace has no mark ${name}`);
  return mark.ts;
}

const TRACE_CATEGORIES = ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing'];

/** Scrolls `scroller` from its top at `speed` and returns its frames' figures from the trace. */
async function scrollFigures(page, scroller, rows, speed) {
  await page.evaluate((selector) => {
    document.querySelector(selector).scrollTop = 0;
  }, scroller);
  await page.waitForTimeout(300);
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const scroll = await page.evaluate(
    ({ step, distance, scroller: scrollerSelector, rows: rowSelector }) =>
      new Promise((resolve) => {
        const scroller = document.querySelector(scrollerSelector);
        const frames = [];
        let maxRows = 0;
        let last = performance.now();
        const tick = () => {
          const now = performance.now();
          frames.push(now - last);
          last = now;
          maxRows = Math.max(maxRows, document.querySelectorAll(rowSelector).length);
          const end = Math.min(scroller.scrollHeight - scroller.clientHeight, distance);
          if (scroller.scrollTop >= end - 1) {
            resolve({ frames: frames.length, longestFrame: Math.max(...frames.slice(1)), maxRows, height: scroller.scrollTop });
            return;
          }
          scroller.scrollTop += step;
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { ...speed, scroller, rows },
  );
  const events = traceEvents(await browser.stopTracing());
  const tasks = mainThreadTasks(events);
  // a frame's work is the task that runs its animation callbacks (the scroll event, the row
  // window's update, style, layout and paint run in it)
  const callbacks = events.filter((e) => e.name === 'FireAnimationFrame' && e.ph === 'X');
  const frameTasks = tasks.filter((t) => callbacks.some((c) => c.pid === t.pid && c.tid === t.tid && c.ts >= t.ts && c.ts <= t.ts + t.dur));
  const frameTimes = frameTasks.map(ownMs).sort((a, b) => a - b);
  return {
    ...scroll,
    longestTask: tasks.reduce((max, e) => Math.max(max, (e.dur ?? 0) / 1000), 0),
    longestTaskCpu: longestOwn(tasks),
    overBudget: overBudget(tasks),
    frameMedian: percentile(frameTimes, 0.5),
    frame95: percentile(frameTimes, 0.95),
  };
}

// A reference for this machine and browser: the fling through a plain table of the same size, row
// height and cells, windowed by a few lines of script (no framework, no style sheet of ours). What
// a frame of it costs is about the least any table of these rows can cost here.
const PLAIN_TABLE = `<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; font: 14px sans-serif; }
#list { height: 600px; overflow-y: auto; }
table { width: 100%; border-collapse: collapse; table-layout: fixed; }
td { height: 48px; padding: 0 8px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; border-bottom: 1px solid #eee; }
td.spacer { height: auto; padding: 0; border: 0; }
</style></head><body><div id="list"><table><tbody id="rows"></tbody></table></div><script>
const COUNT = ${SONGS}, HEIGHT = 48, OVERSCAN = 8;
const list = document.getElementById('list'), body = document.getElementById('rows');
const spacer = () => { const tr = document.createElement('tr'); tr.innerHTML = '<td class="spacer" colspan="5"></td>'; return tr; };
const above = spacer(), below = spacer(), shown = new Map();
body.append(above, below);
const row = (i) => {
  const tr = document.createElement('tr');
  tr.className = 'row';
  tr.innerHTML = '<td>歌曲 ' + i + '</td><td>歌手 ' + (i % 97) + '</td><td>' + i * 1000 + '</td><td></td><td><span>03:' + String(i % 60).padStart(2, '0') + '</span><button>K歌</button><button>删除</button></td>';
  return tr;
};
const update = () => {
  const first = Math.max(0, Math.floor(list.scrollTop / HEIGHT) - OVERSCAN);
  const last = Math.min(COUNT, Math.ceil((list.scrollTop + list.clientHeight) / HEIGHT) + OVERSCAN);
  for (const [i, tr] of shown) if (i < first || i >= last) { tr.remove(); shown.delete(i); }
  let previous = above;
  for (let i = first; i < last; i += 1) {
    let tr = shown.get(i);
    if (!tr) { tr = row(i); shown.set(i, tr); previous.after(tr); }
    previous = tr;
  }
  above.style.height = first * HEIGHT + 'px';
  below.style.height = (COUNT - last) * HEIGHT + 'px';
};
update();
list.addEventListener('scroll', update, { passive: true });
</script></body></html>`;

async function plainTableRun() {
  const context = await browser.newContext({ viewport: { width: 1000, height: 675 } });
  const page = await context.newPage();
  await page.setContent(PLAIN_TABLE);
  const figures = await scrollFigures(page, '#list', 'tr.row', SPEEDS.find((speed) => speed.name === 'fling'));
  await context.close();
  return figures;
}

// the list's answer is held back this long, so that the trace taken from the page's first screen
// sees the view being built ahead
const LIST_DELAY_MS = 1500;

/** A page of the preview build signed in with `SONGS` songs; `cold` holds back its idle callbacks. */
async function openPage({ cold }) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 675 } });
  await context.addInitScript(
    ([session, songs, version, holdIdle, listDelay]) => {
      window.localStorage.setItem('nabric-karaoke-auth', session);
      window.localStorage.setItem('moravel-onboarding-seen-version', version);
      window.__MORAVEL_PREVIEW_SEED__ = { songs, slow: listDelay ? { my_playlist_search: listDelay } : {} };
      if (holdIdle) window.requestIdleCallback = () => 0;
    },
    [JSON.stringify(SESSION), SONGS, VERSION, cold, cold ? 0 : LIST_DELAY_MS],
  );
  const page = await context.newPage();
  await page.goto(`${url}index.html`);
  await page.locator('[data-tour="nav-works"]').waitFor();
  if (CSS) await page.addStyleTag({ content: CSS });
  return { context, page };
}

/** Clicks "我的歌单" and times it to the end of the first frame that shows its rows. */
async function clickToRows(context, page, profile) {
  const cdp = profile ? await context.newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    // a sample every 100 µs: the click's script runs for a few milliseconds
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
  }
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const { firstRender, rowsInFirstFrame } = await page.evaluate(
    () =>
      new Promise((resolve) => {
        performance.mark('bench-click');
        const start = performance.now();
        document.querySelector('[data-tour="nav-works"]').click();
        // the rows are in the frame whose animation callbacks see them; a message posted there
        // runs once that frame's style, layout, paint and commit are done
        let rows = 0;
        const painted = () => {
          performance.mark('bench-painted');
          resolve({ firstRender: performance.now() - start, rowsInFirstFrame: rows });
        };
        const shown = '.nav-content-shell > :not(.is-parked) .song-table tbody tr.song-row';
        const check = () => {
          rows = document.querySelectorAll(shown).length;
          if (rows) {
            const channel = new MessageChannel();
            channel.port1.onmessage = painted;
            channel.port2.postMessage(null);
          } else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
  );
  const events = traceEvents(await browser.stopTracing());
  if (cdp) writeFileSync(profile, JSON.stringify((await cdp.send('Profiler.stop')).profile));
  // the main thread's own time in the tasks between the click and the end of that frame
  const clicked = markTime(events, 'bench-click');
  const painted = markTime(events, 'bench-painted');
  const firstRenderCpu = mainThreadTasks(events)
    .filter((e) => e.ts + e.dur >= clicked && e.ts <= painted)
    .reduce((sum, e) => sum + ownMs(e), 0);
  return { firstRender, firstRenderCpu, rowsInFirstFrame };
}

async function oneRun(last) {
  // not built ahead: the list is loaded, the click comes before the page was idle
  const cold = await openPage({ cold: true });
  await cold.page.waitForFunction(() => window.__moravelPreviewTest__?.calls.includes('my_playlist_search'));
  await cold.page.waitForTimeout(300);
  const coldClick = await clickToRows(cold.context, cold.page, null);
  await cold.context.close();

  // built ahead: traced from before the list's answer (the first screen's cloud list shown),
  // through the answer and the idle build, to a second after the view is parked
  const { context, page } = await openPage({ cold: false });
  await page.waitForFunction(() => window.__moravelPreviewTest__?.calls.includes('my_playlist_search'));
  await page.locator('.nav-content-shell tr.song-row').first().waitFor();
  await page.waitForTimeout(200);
  if (await page.locator('.kept-view').count()) throw new Error('the list came before the trace: raise LIST_DELAY_MS');
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  await page.locator('.kept-view.is-parked .song-table tbody tr.song-row').first().waitFor({ state: 'attached', timeout: 10_000 });
  await page.waitForTimeout(1000);
  const buildTasks = mainThreadTasks(traceEvents(await browser.stopTracing()));
  const build = {
    buildLongest: longestOwn(buildTasks),
    buildOverBudget: overBudget(buildTasks),
  };
  const click = await clickToRows(context, page, last ? PROFILE : null);
  await page.waitForTimeout(300);
  const rowsAfterRender = await page.locator('.song-table tbody tr.song-row').count();

  const scrolls = {};
  for (const speed of SPEEDS) scrolls[speed.name] = await scrollFigures(page, '.song-table-scroll', '.song-table tbody tr.song-row', speed);
  await context.close();
  return { ...click, ...build, coldRender: coldClick.firstRender, coldRenderCpu: coldClick.firstRenderCpu, rowsAfterRender, scrolls };
}

const runs = [];
const plain = [];
for (let i = 0; i < RUNS; i += 1) {
  runs.push(await oneRun(i === RUNS - 1));
  plain.push(await plainTableRun());
}
await browser.close();
await server.httpServer.close();

const fmt = (value) => `${value.toFixed(1)} ms`;
/** The runs' median and maximum of `field`. */
const spread = (runs, field) => {
  const values = runs.map((r) => r[field]);
  return `median ${fmt(median(values))}, max ${fmt(Math.max(...values))}`;
};
console.log(`my playlist of ${SONGS} songs, ${RUNS} runs, Chromium ${browser.version?.() ?? ''}`.trim());
console.log(`first show, the view built ahead (click to the first frame with rows painted): ${spread(runs, 'firstRender')}`);
console.log(`  main-thread time from the click to that frame: ${spread(runs, 'firstRenderCpu')}`);
console.log(`  rows in the first frame: ${runs[0].rowsInFirstFrame}; in the DOM once settled: ${runs[0].rowsAfterRender}`);
console.log(`  building it ahead, from before the list's answer to a second after: longest main-thread task ${spread(runs, 'buildLongest')}, tasks over ${fmt(FRAME_MS)}: median ${median(runs.map((r) => r.buildOverBudget))}`);
console.log(`first render, not built ahead: ${spread(runs, 'coldRender')}`);
console.log(`  main-thread time from the click to that frame: ${spread(runs, 'coldRenderCpu')}`);
for (const { name, step } of SPEEDS) {
  const all = runs.map((r) => r.scrolls[name]);
  const first = all[0];
  console.log(`${name}: scrolled ${first.height} px in ${first.frames} frames (${step} px a frame), at most ${Math.max(...all.map((r) => r.maxRows))} rows in the DOM`);
  console.log(`  a frame's main-thread task, its thread time: median ${fmt(median(all.map((r) => r.frameMedian)))}, 95th percentile ${fmt(median(all.map((r) => r.frame95)))} (medians of the runs)`);
  console.log(`  longest main-thread task: ${spread(all, 'longestTask')}; its thread time: ${spread(all, 'longestTaskCpu')}`);
  console.log(`  tasks over a 60 Hz frame (${fmt(FRAME_MS)} of thread time): median ${median(all.map((r) => r.overBudget))} of ${first.frames} frames`);
  console.log(`  longest frame interval: ${spread(all, 'longestFrame')}`);
}
console.log(`reference, the fling through a plain table of ${SONGS} rows (the same cells, a few lines of script, no framework):`);
console.log(`  a frame's main-thread task, its thread time: median ${fmt(median(plain.map((r) => r.frameMedian)))}, 95th percentile ${fmt(median(plain.map((r) => r.frame95)))}; tasks over ${fmt(FRAME_MS)}: median ${median(plain.map((r) => r.overBudget))} of ${plain[0].frames} frames`);
