// The page's cost where it is busiest, in headless Chromium, each against its reference:
//   first-refresh  a 1,000-entry catalog whose statuses answer spread over 2 s, against the same
//                  catalog whose statuses all answer at once (one render of the final state);
//   progress       1 GiB of download progress (4,096 events of 256 KiB) with 100 cards shown;
//   clicks         clicks (each pressed 100 ms, as a person does) on other cards while progress
//                  arrives 20 times a second.
// Costs are the page's script, style and layout time from Chromium's own counters.
//
//   (cd tests/page && npm ci) && node bench/page-render.js [runs=3] [first-refresh|progress|clicks ...]
//
// ENTRIES=N sets the first refresh's catalog size (1,000).
// PAGE_ROOT=/some/checkout runs the same against the page of another checkout (its page/ and
// catalog/ folders), to compare two versions on one machine.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("../tests/page/node_modules/playwright-core");
const { serve, ROOT } = require("../tests/page/server");

const RUNS = Number(process.argv[2]) || 3;
const WHICH = process.argv.length > 3 ? process.argv.slice(3) : ["first-refresh", "progress", "clicks"];
const ENTRIES = Number(process.env.ENTRIES) || 1000;
const PAGE_ROOT = path.resolve(process.env.PAGE_ROOT || ROOT);

// The built-in catalog's apps, cloned under new ids until there are enough of them, with a mix
// of installed, updatable and new statuses.
function catalogOf(count) {
  const read = (name) => JSON.parse(fs.readFileSync(path.join(ROOT, "catalog", name), "utf8"));
  const catalog = read("catalog.json");
  const models = catalog.apps.concat(read("morvith-catalog.json").apps).filter((app) => app.status !== "development");
  const statuses = {};
  catalog.apps = [];
  for (let i = 0; i < count; i++) {
    const model = models[i % models.length];
    const id = `${model.id}-${i}`;
    catalog.apps.push({ ...model, id, name: `${model.name} ${i}`, order: i % 7, platforms: [] });
    statuses[id] = i % 3 === 0
      ? { available: true, installed: true, managed: true, installedVersion: "1.2.0", latestVersion: "1.3.0", updateAvailable: true, releaseNotes: "Notes" }
      : { available: true, installed: false, latestVersion: "2.0.0", missingAssets: [], requiresMissing: [] };
  }
  return { catalog, statuses };
}

// A bridge that holds the catalog until `__go()`, then answers each status after its delay.
function fakeBridge({ catalog, statuses, spreadMs }) {
  let go;
  const released = new Promise((resolve) => { go = resolve; });
  let answered = 0;
  const total = Object.keys(statuses).length;
  window.__go = go;
  window.__statusesDone = new Promise((resolve) => { window.__allAnswered = resolve; });
  const listeners = {};
  window.__emit = (payload) => listeners.progress({ payload });
  window.__calls = [];
  window.corvane = {
    invoke(command, args) {
      window.__calls.push(command);
      switch (command) {
        case "get_context":
          return Promise.resolve({ platform: "mac", version: "0.20.3", settings: {}, defaultCatalogUrl: "https://catalog.corvane.example/catalog.json" });
        case "account_status":
          return Promise.resolve({ signedIn: true, all: true, apps: [], requests: {} });
        case "load_catalog":
          return released.then(() => ({ catalog, source: "remote", warning: null }));
        case "check_app": {
          const status = statuses[args.entry.id] || {};
          const settle = (resolve) => {
            resolve(status);
            if (++answered === total) window.__allAnswered();
          };
          if (!spreadMs) return new Promise(settle);
          const at = (answered * 7919) % total; // an even spread in a scrambled order
          return new Promise((resolve) => setTimeout(() => settle(resolve), (at / total) * spreadMs));
        }
        case "check_suite_update":
          return Promise.resolve(null);
        case "open_url":
          return Promise.resolve(null);
        default:
          return new Promise(() => {});
      }
    },
    event: { listen(name, handler) { listeners[name] = handler; } },
  };
}

const frames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

async function open(browser, setup, viewport = { width: 1180, height: 800 }) {
  const page = await browser.newPage({ viewport });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.addInitScript(fakeBridge, setup);
  const server = await serve(PAGE_ROOT);
  await page.goto(`${server.origin}/page/index.html`);
  await page.waitForFunction(() => window.__calls.includes("load_catalog"));
  const cost = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    const of = (name) => metrics.find((m) => m.name === name).value;
    return of("ScriptDuration") + of("RecalcStyleDuration") + of("LayoutDuration");
  };
  return { page, cost, close: async () => { await page.close(); await server.close(); } };
}

async function firstRefresh(browser, spreadMs) {
  const { catalog, statuses } = catalogOf(ENTRIES);
  const { page, cost, close } = await open(browser, { catalog, statuses, spreadMs });
  const before = await cost();
  const start = Date.now();
  await page.evaluate(() => window.__go());
  await page.evaluate(async (f) => { await window.__statusesDone; await new Function(`return (${f})()`)(); }, frames.toString());
  const spent = (await cost()) - before;
  const wall = Date.now() - start;
  const cards = await page.locator("#library .app-card").count();
  await close();
  if (cards !== ENTRIES) throw new Error(`${cards} cards drawn`);
  return { spent, wall };
}

async function progress(browser) {
  const { catalog, statuses } = catalogOf(100);
  const { page, cost, close } = await open(browser, { catalog, statuses, spreadMs: 0 });
  await page.evaluate(() => window.__go());
  await page.evaluate(async (f) => { await window.__statusesDone; await new Function(`return (${f})()`)(); }, frames.toString());
  const id = catalog.apps[1].id;
  await page.locator(`.app-card[data-id="${id}"] [data-act="download"]`).click();
  await page.evaluate(async (f) => new Function(`return (${f})()`)(), frames.toString());
  const before = await cost();
  const start = Date.now();
  // Each event in a task of its own, as the native side delivers them.
  await page.evaluate(async ([appId, f]) => {
    const total = 1 << 30;
    const step = 256 << 10;
    const channel = new MessageChannel();
    await new Promise((resolve) => {
      let received = 0;
      channel.port1.onmessage = () => {
        received += step;
        window.__emit({ appId, phase: "download", label: "Installer", received, total });
        if (received < total) channel.port2.postMessage(0); else resolve();
      };
      channel.port2.postMessage(0);
    });
    await new Function(`return (${f})()`)();
  }, [id, frames.toString()]);
  const spent = (await cost()) - before;
  const wall = Date.now() - start;
  const shown = await page.locator(`.app-card[data-id="${id}"] .notice--progress`).textContent();
  await close();
  if (!/100%$/.test(shown)) throw new Error(`progress shows "${shown}"`);
  return { spent, wall };
}

async function clicks(browser) {
  const { catalog, statuses } = catalogOf(18);
  catalog.apps[0].links = [{ label: "Guide", url: "https://docs.corvane.example/guide" }];
  const { page, close } = await open(browser, { catalog, statuses, spreadMs: 0 });
  await page.evaluate(() => window.__go());
  await page.evaluate(async (f) => { await window.__statusesDone; await new Function(`return (${f})()`)(); }, frames.toString());
  const busy = catalog.apps[1].id;
  await page.locator(`.app-card[data-id="${busy}"] [data-act="download"]`).click();
  await page.evaluate((appId) => {
    let received = 0;
    window.__feed = setInterval(() => {
      received += 1 << 20;
      window.__emit({ appId, phase: "download", label: "Installer", received, total: 1 << 30 });
    }, 50);
  }, busy);
  // Pressed where the link is, as a person does, whatever the page does to the element meanwhile.
  const box = await page.locator(`.app-card[data-id="${catalog.apps[0].id}"] [data-act="link"]`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const tries = 20;
  for (let i = 0; i < tries; i++) {
    await page.mouse.down();
    await page.waitForTimeout(100);
    await page.mouse.up();
    await page.waitForTimeout(100);
  }
  const acted = await page.evaluate(() => { clearInterval(window.__feed); return window.__calls.filter((c) => c === "open_url").length; });
  await close();
  return { acted, tries };
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (seconds) => `${(seconds * 1000).toFixed(0)} ms`;
// One line of bench/run's table: measure, ours, reference, ratio, goal, command.
const row = (measure, ours, reference, ratio, goal, which) =>
  console.log(["row", measure, ours, reference, `${ratio.toFixed(2)}×`, goal, `node bench/page-render.js ${RUNS} ${which}`].join("\t"));

(async () => {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox", "--disable-gpu"] });
  try {
    console.log(`page: ${path.join(PAGE_ROOT, "page")}, ${RUNS} runs, medians`);
    if (WHICH.includes("first-refresh")) {
      const spread = [];
      const once = [];
      for (let i = 0; i < RUNS; i++) {
        once.push(await firstRefresh(browser, 0));
        spread.push(await firstRefresh(browser, 2000));
      }
      const s = median(spread.map((r) => r.spent));
      const o = median(once.map((r) => r.spent));
      console.log(`first refresh, ${ENTRIES} entries, statuses over 2 s: ${ms(s)} of script+style+layout ` +
        `(${median(spread.map((r) => r.wall))} ms wall); one render of the final state: ${ms(o)}; ratio ${(s / o).toFixed(2)}`);
      row(`render(): first refresh, ${ENTRIES} entries, statuses over 2 s (script+style+layout)`, ms(s),
        `one render of the final state ${ms(o)}`, s / o, "—", "first-refresh");
    }
    if (WHICH.includes("progress")) {
      const p = [];
      for (let i = 0; i < RUNS; i++) p.push(await progress(browser));
      const spent = median(p.map((r) => r.spent));
      const wall = median(p.map((r) => r.wall));
      console.log(`1 GiB of progress (4,096 events), 100 cards: ${ms(spent)} of script+style+layout ` +
        `(${wall} ms wall)`);
      row("render(): 1 GiB of progress (4,096 events), 100 cards (script+style+layout)", ms(spent),
        `the events' wall time ${wall} ms`, (spent * 1000) / wall, "—", "progress");
    }
    if (WHICH.includes("clicks")) {
      const c = await clicks(browser);
      console.log(`clicks during 20 progress events a second: ${c.acted} of ${c.tries} acted`);
      row("render(): clicks during 20 progress events a second", `${c.acted} acted`, `${c.tries} pressed`,
        c.acted / c.tries, "1.00×", "clicks");
    }
  } finally {
    await browser.close();
  }
})();
