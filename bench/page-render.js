// How long the page's render() takes for 300 cards in headless Chromium, against the floor it
// cannot beat: assigning the same finished markup to the library's innerHTML.
//
//   (cd tests/page && npm ci) && node bench/page-render.js [cards=300] [rounds=40]
//
// Both sides are timed with and without a forced style and layout pass afterwards: render()
// reads the accent palette from the computed style, which settles the previous render's
// style work inside it, so the comparison with layout is the fair one.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("../tests/page/node_modules/playwright-core");
const { serve, ROOT } = require("../tests/page/server");

const CARDS = Number(process.argv[2]) || 300;
const ROUNDS = Number(process.argv[3]) || 40;

// The built-in catalog's apps, cloned under new ids until there are enough of them.
function catalogOf(count) {
  const read = (name) => JSON.parse(fs.readFileSync(path.join(ROOT, "catalog", name), "utf8"));
  const catalog = read("catalog.json");
  const models = catalog.apps.concat(read("morvith-catalog.json").apps);
  const statuses = {};
  catalog.apps = [];
  for (let i = 0; i < count; i++) {
    const model = models[i % models.length];
    const id = `${model.id}-${i}`;
    catalog.apps.push({ ...model, id, name: `${model.name} ${i}`, order: i % 7 });
    statuses[id] = i % 3 === 0
      ? { available: true, installed: true, managed: true, installedVersion: "1.2.0", latestVersion: "1.3.0", updateAvailable: true, releaseNotes: "Notes" }
      : { available: true, installed: false, latestVersion: "2.0.0", missingAssets: [], requiresMissing: [] };
  }
  return { catalog, statuses };
}

// The page starts on an empty catalog; the large one is put in place afterwards, so the
// first refresh (one render per arriving status) does not dominate the run.
function fakeBridge() {
  const catalog = { schema: 1, stages: [], includes: [], apps: [] };
  const answers = {
    get_context: { platform: "mac", version: "0.20.3", settings: {}, defaultCatalogUrl: "https://catalog.corvane.example/catalog.json" },
    account_status: { signedIn: true, all: true, apps: [], requests: {} },
    load_catalog: { catalog, source: "remote", warning: null },
    check_suite_update: null,
  };
  window.corvane = {
    invoke(command, args) {
      if (command === "check_suite_update") window.__checked = true;
      return command in answers ? Promise.resolve(answers[command]) : new Promise(() => {});
    },
    event: { listen() {} },
  };
}

function measure({ rounds, catalog, statuses }) {
  /* global state, render, libraryMarkup */
  state.catalog = catalog;
  Object.assign(state.status, statuses);
  render();
  const library = document.getElementById("library");
  const layout = () => document.body.offsetHeight;
  const median = (samples) => samples.sort((a, b) => a - b)[Math.floor(samples.length / 2)];
  // The two runs alternate round by round, so a busy machine slows both alike.
  const compare = (withLayout) => {
    const times = { render: [], assign: [] };
    const runs = { render, assign: () => { library.innerHTML = markup; } };
    for (let i = 0; i < rounds + 5; i++) {
      for (const name of ["render", "assign"]) {
        const start = performance.now();
        runs[name]();
        if (withLayout) layout();
        const spent = performance.now() - start;
        if (!withLayout) layout();
        if (i >= 5) times[name].push(spent);
      }
    }
    return { render: median(times.render), assign: median(times.assign) };
  };
  const markup = libraryMarkup();
  const script = compare(false);
  const full = compare(true);
  return {
    cards: library.querySelectorAll(".app-card").length,
    markupBytes: markup.length,
    renderScript: script.render,
    assignScript: script.assign,
    renderLayout: full.render,
    assignLayout: full.assign,
  };
}

(async () => {
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1180, height: 800 } });
    await page.addInitScript(fakeBridge);
    await page.goto(`${server.origin}/page/index.html`);
    await page.waitForFunction(() => window.__checked === true);
    const r = await page.evaluate(measure, { rounds: ROUNDS, ...catalogOf(CARDS) });
    const ms = (v) => `${v.toFixed(2)} ms`;
    console.log(`${r.cards} cards, ${(r.markupBytes / 1024).toFixed(0)} KiB of markup, median of ${ROUNDS} rounds`);
    console.log(`script only:      render() ${ms(r.renderScript)}  innerHTML ${ms(r.assignScript)}  ratio ${(r.renderScript / r.assignScript).toFixed(2)}x`);
    console.log(`with style+layout: render() ${ms(r.renderLayout)}  innerHTML ${ms(r.assignLayout)}  ratio ${(r.renderLayout / r.assignLayout).toFixed(2)}x`);
  } finally {
    await browser.close();
    await server.close();
  }
})().catch((failure) => {
  console.error(failure);
  process.exit(1);
});
