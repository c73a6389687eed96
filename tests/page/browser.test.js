// The page in headless Chromium: sample mode as a designer opens it, and scripted bridges for
// the flows whose timing matters. Served from 127.0.0.1 over the repository root.
"use strict";

const { before, after, describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { serve, ROOT } = require("./server");

const ARTIFACTS = path.join(__dirname, "artifacts");
const CHROMIUM_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

let browser;
let server;

before(async () => {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  server = await serve();
  browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, timeout: 30000 });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// Every page fails its test on a script error.
async function newPage(t, { width = 1180, height = 800, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const errors = [];
  page.on("pageerror", (failure) => errors.push(failure.message));
  t.after(async () => {
    await context.close();
    assert.deepEqual(errors, [], "no script errors");
  });
  if (clock) {
    // Time stands still unless a test moves it, so lifetimes and intervals are exact.
    const start = new Date("2030-01-01T12:00:00Z").getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  }
  return page;
}

// Moves the page's paused clock in small steps until the locator shows, for at most 5 s.
async function advanceUntil(page, locator, limitMs = 5000) {
  for (let spent = 0; spent <= limitMs; spent += 100) {
    if (await locator.count() && await locator.first().isVisible()) return;
    await page.clock.runFor(100);
  }
  throw new Error(`not shown within ${limitMs} ms of page time`);
}

// The page marks its root once its first refresh has ended and is drawn. A paused clock holds
// the animation frames too, so there the clock is moved until the mark shows.
async function firstRefreshShown(page, clock) {
  if (clock) await advanceUntil(page, page.locator("html[data-refreshed]"));
  else await page.waitForSelector("html[data-refreshed]", { state: "attached" });
}

async function openSample(t, query = "", options = {}) {
  const page = await newPage(t, options);
  await page.goto(`${server.origin}/page/index.html${query}`);
  await firstRefreshShown(page, options.clock);
  return page;
}

// Lets the page draw what is pending: the next two animation frames (of a paused clock, too).
async function drawn(page, clock) {
  if (clock) await page.clock.runFor(40);
  else await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// The ids of the cards shown, once what is pending is drawn.
const cardIds = async (page) => {
  await drawn(page);
  return page.$$eval("#library .app-card", (cards) => cards.map((c) => c.dataset.id));
};
const toastTexts = (page) => page.$$eval("#toasts .toast", (toasts) => toasts.map((t) => t.textContent));
const card = (page, id) => page.locator(`.app-card[data-id="${id}"]`);

// ---- Scripted bridge --------------------------------------------------------------------------

function builtInCatalog() {
  const read = (name) => JSON.parse(fs.readFileSync(path.join(ROOT, "catalog", name), "utf8"));
  const first = read("catalog.json");
  first.apps.push(...read("morvith-catalog.json").apps);
  return first;
}

// Installed before the page's scripts: a bridge object that answers from `window.__bridge`.
// An answer is {value}, {error} or {pending: true} (settled later with `__settle`).
function fakeBridge(setup) {
  const b = {
    calls: [],
    pending: {},
    listeners: {},
    answers: setup.answers,
    statuses: setup.statuses || {},
  };
  window.__bridge = b;
  window.__catalog = setup.catalog;
  window.corvane = {
    invoke(command, args) {
      b.calls.push({ command, args: JSON.parse(JSON.stringify(args || {})) });
      if (command === "check_app") return Promise.resolve(b.statuses[args.entry.id] || {});
      const answer = b.answers[command];
      if (answer === undefined) return new Promise(() => {});
      if (answer.pending) {
        return new Promise((resolve, reject) => {
          (b.pending[command] = b.pending[command] || []).push({ resolve, reject });
        });
      }
      if ("error" in answer) return Promise.reject(answer.error);
      return Promise.resolve(answer.value);
    },
    event: { listen(name, handler) { b.listeners[name] = handler; } },
  };
  window.__settle = (command, value, failed) => {
    const waiting = b.pending[command].shift();
    if (failed) waiting.reject(value); else waiting.resolve(value);
  };
  window.__emit = (name, payload) => b.listeners[name]({ payload });
  window.__count = (command) => b.calls.filter((c) => c.command === command).length;
}

async function openBridged(t, { answers = {}, statuses = {}, wait = true, ...options } = {}) {
  const page = await newPage(t, options);
  const defaults = {
    get_context: { value: { platform: "mac", version: "0.20.3", settings: { catalogUrl: null }, defaultCatalogUrl: "https://catalog.corvane.example/catalog.json" } },
    account_status: { value: { signedIn: true, email: "ada@corvane.example", admin: true, all: true, apps: [], requests: {} } },
    load_catalog: { value: { catalog: builtInCatalog(), source: "remote", warning: null } },
    check_suite_update: { value: null },
  };
  await page.addInitScript(fakeBridge, { answers: { ...defaults, ...answers }, statuses, catalog: defaults.load_catalog.value.catalog });
  await page.goto(`${server.origin}/page/index.html`);
  if (wait) await firstRefreshShown(page, options.clock);
  return page;
}

const count = (page, command) => page.evaluate((c) => window.__count(c), command);
const setAnswer = (page, command, answer) =>
  page.evaluate(([c, a]) => { window.__bridge.answers[c] = a; }, [command, answer]);
const setStatuses = (page, statuses) => page.evaluate((s) => { window.__bridge.statuses = s; }, statuses);

// ---- Sample mode --------------------------------------------------------------------------------

const SAMPLE_ORDER = [
  "scriptline", "framewise", "moodwall", "morvith-scout",
  "slatecraft", "dailies-room", "lens-ledger",
  "gradebench", "rigmaster", "swift-cuts", "halation", "morvith-grain",
  "emulsion-luts", "pack-lut-nightfall",
  "roomtone", "morvith-foley", "morvith-cue", "stemsplit",
];

// Pages are independent of each other, so several run at once.
describe("the page", { concurrency: 4 }, () => {
  it("sample mode: the grid, its order, the filters and the Updates count", async (t) => {
    const page = await openSample(t);
    await page.screenshot({ path: path.join(ARTIFACTS, "sample-1180x800.png") });

    assert.deepEqual(await cardIds(page), SAMPLE_ORDER);
    assert.equal(await page.locator("#library > section.section > .app-grid").count(), 1);
    assert.equal(await page.locator("#update-count").textContent(), "2");
    assert.equal(await page.locator("#update-count").isVisible(), true);
    assert.equal(await page.locator("#key-banner").isHidden(), true, "signed in as the sample administrator");
    assert.equal(await page.locator("#catalog-warning").isHidden(), true);

    const filter = (name) => page.locator(`.segmented__item[data-filter="${name}"]`);
    await filter("installed").click();
    assert.deepEqual(await cardIds(page), ["scriptline", "gradebench", "halation", "roomtone"]);
    assert.deepEqual(await page.$$eval(".segmented__item", (b) => b.map((x) => x.getAttribute("aria-pressed"))),
      ["false", "true", "false"]);
    await filter("updates").click();
    assert.deepEqual(await cardIds(page), ["scriptline", "gradebench"], "Gradebench through its installed part");
    await filter("all").click();
    assert.deepEqual(await cardIds(page), SAMPLE_ORDER);
  });

  it("sample mode: the platform and account parameters", async (t) => {
    await t.test("platform=windows makes the Windows-only app available and Mac-only ones not", async (t) => {
      const page = await openSample(t, "?platform=windows");
      assert.equal(await card(page, "morvith-scout").evaluate((c) => c.classList.contains("app-card--unavailable")), false);
      assert.equal(await card(page, "framewise").evaluate((c) => c.classList.contains("app-card--unavailable")), true);
    });
    await t.test("account=user: one app granted, one requested, the rest to request", async (t) => {
      const page = await openSample(t, "?account=user");
      assert.equal(await card(page, "scriptline").locator('[data-act="install"]').count(), 1);
      assert.equal(await card(page, "rigmaster").getByText("Access requested").count(), 1);
      const request = card(page, "slatecraft").locator('[data-act="request"]');
      await request.click();
      await page.getByText("Request sent. You'll get an email when Slatecraft is approved.").waitFor();
      await card(page, "slatecraft").getByText("Access requested").waitFor();
    });
    await t.test("any other account is signed out", async (t) => {
      const page = await openSample(t, "?account=none");
      assert.equal(await page.locator("#key-banner").isVisible(), true);
      assert.equal(await card(page, "scriptline").locator('[data-act="signin"]').count(), 1);
      assert.equal(await card(page, "moodwall").locator('[data-act="open"]').count(), 1, "web apps need no access");
    });
  });

  it("search: Ctrl-F and Cmd-F open it, typing filters, Escape closes", async (t) => {
    const page = await openSample(t);
    for (const chord of ["Control+f", "Meta+f"]) {
      await page.keyboard.press(chord);
      assert.equal(await page.locator("#search").isVisible(), true, chord);
      assert.equal(await page.locator("#search-btn").isHidden(), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), "search-input");
      await page.keyboard.type("AUDIO");
      assert.deepEqual(await cardIds(page), ["roomtone", "morvith-foley", "morvith-cue", "stemsplit"]);
      await page.keyboard.type(" <zz>");
      await drawn(page);
      assert.equal(await page.locator(".section__empty").textContent(), 'No apps match "AUDIO <zz>".');
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#search").isHidden(), true);
      assert.equal(await page.locator("#search-btn").isVisible(), true);
      assert.equal(await page.locator("#search-input").inputValue(), "");
      assert.deepEqual(await cardIds(page), SAMPLE_ORDER);
    }
    await page.locator("#search-btn").click();
    await page.keyboard.type("   ");
    assert.deepEqual(await cardIds(page), SAMPLE_ORDER, "spaces filter nothing");
    await page.locator("#library").click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator("#search").isHidden(), true, "leaving a blank field closes it");
    await page.locator("#search-btn").click();
    await page.keyboard.type("grain");
    await page.locator("#library").click({ position: { x: 5, y: 5 } });
    assert.equal(await page.locator("#search").isVisible(), true, "leaving a field with text keeps it");
    assert.deepEqual(await cardIds(page), ["morvith-grain"]);
  });

  it("menus: Find and the account menu, placement and closing", async (t) => {
    const page = await openSample(t);
    // Measured once the menu has finished rising into place.
    const menuBox = async () => {
      const menu = page.locator(".menu");
      await menu.evaluate((m) => Promise.all(m.getAnimations().map((a) => a.finished)));
      return menu.boundingBox();
    };

    // The card under the pointer lifts, and the menu is placed from where the button is when the
    // places arrive; after a scroll the browser may update the hover only later. So the pointer
    // rests on the button and the lift ends before the click, and the measure is of where the
    // button then stays. Scrolling closes an open menu, and the scroll that brings a button into
    // view fires its event a frame later: it passes before the click too.
    const hoverSettled = async (button) => {
      await button.evaluate((el) => new Promise((resolve) => {
        const r = el.getBoundingClientRect();
        // A page that cannot scroll further fires no scroll event.
        setTimeout(resolve, 1000);
        if (r.top >= 0 && r.bottom <= window.innerHeight) return resolve();
        window.addEventListener("scroll", () => requestAnimationFrame(() => resolve()), { once: true });
        el.scrollIntoView({ block: "center" });
      }));
      await button.hover();
      await page.evaluate(() => Promise.all(document.getAnimations()
        .filter((a) => a.effect.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished)));
    };

    const openMenuWith = async (button) => {
      await button.click();
      await page.locator(".menu").waitFor();
    };

    await t.test("Find lists the places under its button", async () => {
      const find = card(page, "scriptline").locator('[data-act="reveal"]');
      await hoverSettled(find);
      await openMenuWith(find);
      assert.equal(await page.locator(".menu__title").textContent(), "Scriptline is installed in");
      assert.deepEqual(await page.$$eval(".menu__item", (items) => items.map((i) => i.textContent)),
        ["Applications", "Application Support", "DaVinci Resolve Scripts"]);
      assert.equal(await page.locator(".menu__item").first().getAttribute("title"), "/Applications/Corvane");
      const button = await find.boundingBox();
      const box = await menuBox();
      assert.ok(Math.abs(box.x - button.x) < 1, `left ${box.x} at the button's ${button.x}`);
      assert.ok(Math.abs(box.y - (button.y + button.height + 6)) < 1, "6 px below");
      await page.screenshot({ path: path.join(ARTIFACTS, "find-menu.png") });
      await page.keyboard.press("Escape");
      assert.equal(await page.locator(".menu").count(), 0, "Escape closes");
    });

    await t.test("near the right and bottom edges it stays inside the window", async () => {
      const find = card(page, "rigmaster").locator('[data-act="reveal"]');
      const at = await find.boundingBox();
      // Shift the button near the window's right edge (whole, so clicking it scrolls nothing)
      // and scroll it down to the bottom edge.
      await page.addStyleTag({
        content: `.app-card[data-id="rigmaster"] [data-act="reveal"] { transform: translateX(${1180 - 30 - at.width - at.x}px); }`,
      });
      // The scroll's own event would close the menu, so it must have passed before the click.
      // Looked up by selector, not by handle: a render in between would detach a handle.
      await page.evaluate((selector) => new Promise((resolve) => {
        const b = document.querySelector(selector);
        const by = b.getBoundingClientRect().bottom - (window.innerHeight - 10);
        if (Math.abs(by) < 1) return resolve();
        window.addEventListener("scroll", () => requestAnimationFrame(() => resolve()), { once: true });
        window.scrollBy(0, by);
      }), '.app-card[data-id="rigmaster"] [data-act="reveal"]');
      await hoverSettled(find);
      await openMenuWith(find);
      assert.equal(await page.locator(".menu__title").textContent(), "Rigmaster will install to");
      const button = await find.boundingBox();
      const box = await menuBox();
      assert.ok(Math.abs(box.x - (1180 - box.width - 12)) < 1, `left ${box.x} keeps 12 px from the right edge`);
      assert.ok(Math.abs(box.y + box.height - (button.y - 6)) < 1, `above the button with a 6 px gap: ${box.y} ${box.height} ${button.y}`);
      await page.mouse.click(300, 100);
      assert.equal(await page.locator(".menu").count(), 0, "a press outside closes");
    });

    await t.test("choosing a place opens it and closes the menu", async () => {
      const find = card(page, "scriptline").locator('[data-act="reveal"]');
      await hoverSettled(find);
      await openMenuWith(find);
      await page.locator(".menu__item").nth(1).click();
      assert.equal(await page.locator(".menu").count(), 0);
    });

    await t.test("the account menu sits under its button, right edges aligned", async () => {
      await page.locator("#open-account").click();
      await page.locator(".menu").waitFor();
      assert.equal(await page.locator(".menu__head").evaluate((h) => h.firstChild.textContent), "Signed in as");
      assert.equal(await page.locator(".menu__head strong").textContent(), "ada@corvane.example");
      assert.deepEqual(await page.$$eval(".menu__item", (items) => items.map((i) => i.textContent)),
        ["Your account", "Approve requests", "Settings", "Sign out"]);
      const button = await page.locator("#open-account").boundingBox();
      const box = await menuBox();
      assert.ok(Math.abs(box.x + box.width - (button.x + button.width)) < 1);
      assert.ok(Math.abs(box.y - (button.y + button.height + 6)) < 1);
      await page.screenshot({ path: path.join(ARTIFACTS, "account-menu.png") });
      await page.locator("#open-account").click();
      assert.equal(await page.locator(".menu").count(), 1, "a second click rebuilds it, still one menu");
      await page.mouse.wheel(0, 300);
      await page.waitForFunction(() => !document.querySelector(".menu"));
    });

    await t.test("signed out it offers Sign in and Settings", async (t) => {
      const signedOut = await openSample(t, "?account=none");
      await signedOut.locator("#open-account").click();
      assert.equal(await signedOut.locator(".menu__head").textContent(), "Not signed inSign in to install apps");
      assert.deepEqual(await signedOut.$$eval(".menu__item", (items) => items.map((i) => i.textContent)), ["Sign in", "Settings"]);
      await signedOut.locator(".menu__item", { hasText: "Settings" }).click();
      assert.equal(await signedOut.locator("#settings").isVisible(), true);
      assert.equal(await signedOut.locator(".menu").count(), 0);
    });
  });

  it("settings dialog and the launcher update check", async (t) => {
    const page = await openSample(t, "", { clock: true });
    await page.locator("#open-settings").click();
    assert.equal(await page.locator("#settings").isVisible(), true);
    assert.equal(await page.locator("#suite-version").textContent(), "0.1.0");
    assert.equal(await page.locator("#platform-label").textContent(), "Mac");
    assert.equal(await page.locator("#set-catalog").getAttribute("placeholder"), "https://catalog.corvane.example/catalog.json");
    await page.locator("#check-suite").click();
    await advanceUntil(page, page.getByText("The launcher is up to date"));
    assert.equal(await page.locator("#settings").isVisible(), true, "the check keeps the dialog open");
    await page.locator("#set-catalog").fill(" https://catalog.corvane.example/mine.json ");
    await page.locator("#save-settings").click();
    assert.equal(await page.locator("#settings").isVisible(), false);
    await advanceUntil(page, page.getByText("Settings saved"));
    await page.locator("#open-settings").click();
    assert.equal(await page.locator("#set-catalog").inputValue(), "https://catalog.corvane.example/mine.json");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#settings").isVisible(), false);
  });

  it("toasts stack in order and leave after 4.5 s, errors after 9 s", async (t) => {
    const page = await openBridged(t, {
      clock: true,
      answers: {
        open_url: { error: "Launcher /usr/bin/open -- x failed with 1" },
        open_app: { value: null },
        download_installers: { value: ["a.dmg", "b.exe"] },
      },
      statuses: { halation: { available: true, latestVersion: "2.1.0" } },
    });
    await card(page, "scriptline").locator('[data-act="link"]').click();
    await card(page, "halation").locator('[data-act="download"]').click();
    await page.locator(".toast").nth(1).waitFor();
    assert.deepEqual(await toastTexts(page),
      ["Launcher /usr/bin/open -- x failed with 1", "Saved 2 files to Downloads › Corvane › Halation"]);
    assert.deepEqual(await page.$$eval(".toast", (t) => t.map((x) => x.className)),
      ["glass toast toast--error", "glass toast"]);
    await page.clock.runFor(4400);
    assert.equal(await page.locator(".toast").count(), 2);
    await page.clock.runFor(200);
    assert.deepEqual(await toastTexts(page), ["Launcher /usr/bin/open -- x failed with 1"]);
    await page.clock.runFor(4300);
    assert.equal(await page.locator(".toast").count(), 1);
    await page.clock.runFor(200);
    assert.equal(await page.locator(".toast").count(), 0);
    const calls = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === "open_url"));
    assert.deepEqual(calls[0].args, { url: "https://docs.corvane.example/scriptline" });
  });

  it("refresh: a second request joins the running one; the button spins only when asked by hand", async (t) => {
    const page = await openBridged(t, { clock: true });
    assert.equal(await count(page, "load_catalog"), 1);
    await setAnswer(page, "load_catalog", { pending: true });
    await page.locator("#refresh").click();
    assert.equal(await page.locator("#refresh").evaluate((b) => b.classList.contains("is-spinning")), true);
    await page.locator("#refresh").click();
    await page.clock.fastForward(31000);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    assert.equal(await count(page, "account_status"), 2);
    assert.equal(await count(page, "load_catalog"), 2);
    await page.evaluate(() => window.__settle("load_catalog", { catalog: window.__catalog, warning: "Couldn't load LUT and template packs (not found)" }));
    await page.locator("#catalog-warning").waitFor();
    assert.equal(await page.locator("#catalog-warning").textContent(), "Couldn't load LUT and template packs (not found)");
    await page.waitForFunction(() => !document.querySelector("#refresh").classList.contains("is-spinning"));
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(await count(page, "load_catalog"), 2, "just refreshed: focus starts none");
    await page.clock.fastForward(30500);
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.equal(await count(page, "load_catalog"), 3, "back after more than 30 s");
    assert.equal(await page.locator("#refresh").evaluate((b) => b.classList.contains("is-spinning")), false, "quiet");
  });

  it("install: busy card, progress bars, then the installed toast", async (t) => {
    const page = await openBridged(t, {
      answers: { install_app: { pending: true } },
      statuses: { slatecraft: { available: true, latestVersion: "1.0.0", missingAssets: [], requiresMissing: [] } },
    });
    const slate = card(page, "slatecraft");
    await slate.locator('[data-act="install"]').click();
    await slate.locator(".progress.progress--indeterminate").waitFor();
    assert.equal(await slate.locator("button[disabled]", { hasText: "Downloading…" }).count(), 1);

    const emit = (payload) => page.evaluate((p) => window.__emit("progress", p), payload);
    await emit({ appId: "slatecraft", phase: "download", label: "Slatecraft", received: 50, total: 200 });
    assert.equal(await slate.locator(".progress--indeterminate").count(), 0);
    const width = () => slate.locator(".progress > *").evaluate((bar) => bar.style.width);
    assert.equal(await width(), "25%");
    assert.match(await slate.locator(".notice--progress").textContent(), /^Downloading Slatecraft · 25%$/);
    await emit({ appId: "slatecraft", phase: "download", label: "Slatecraft", received: 300, total: 200 });
    assert.equal(await width(), "100%");
    await emit({ appId: "slatecraft", phase: "install", label: "Slatecraft", received: 0, total: 0 });
    assert.equal(await slate.locator(".progress.progress--indeterminate").count(), 1);
    assert.equal(await slate.locator("button[disabled]", { hasText: "Installing…" }).count(), 1);
    await emit({ appId: "framewise", phase: "download", label: "x", received: 1, total: 2 });
    assert.equal(await card(page, "framewise").locator(".progress").count(), 0, "not busy: ignored");
    await page.screenshot({ path: path.join(ARTIFACTS, "installing.png") });

    await setStatuses(page, { slatecraft: { available: true, installed: true, managed: true, installedVersion: "1.0.0", latestVersion: "1.0.0" } });
    await page.evaluate(() => window.__settle("install_app", "1.0.0"));
    await page.getByText("Slatecraft 1.0 installed").waitFor();
    await slate.locator('[data-act="open"]').waitFor();
    assert.equal(await slate.locator(".progress").count(), 0);
  });

  it("announcements: a new update after the first refresh is told once", async (t) => {
    const page = await openBridged(t, {
      statuses: { scriptline: { installed: true, updateAvailable: true, latestVersion: "2.4.0" } },
    });
    await page.waitForFunction(() => window.__count("check_suite_update") === 1);
    assert.deepEqual(await toastTexts(page), [], "the first refresh tells nothing");
    await setStatuses(page, {
      scriptline: { installed: true, updateAvailable: true, latestVersion: "2.4.0" },
      roomtone: { installed: true, updateAvailable: true, latestVersion: "3.2.0" },
    });
    await page.locator("#refresh").click();
    await page.getByText("Update available: Roomtone 3.2").waitFor();
    await setStatuses(page, {
      scriptline: { installed: true, updateAvailable: true, latestVersion: "2.5.0" },
      roomtone: { installed: true, updateAvailable: true, latestVersion: "3.2.0" },
      "gradebench--fuses": { installed: true, updateAvailable: true, latestVersion: "1.1.0" },
    });
    await page.waitForFunction(() => !document.querySelector("#refresh").classList.contains("is-spinning"));
    await page.locator("#refresh").click();
    await page.getByText("2 updates available: Scriptline, Gradebench Fuses").waitFor();
    await drawn(page);
    assert.equal(await page.locator("#update-count").textContent(), "3");
  });

  it("launcher update banner", async (t) => {
    const page = await openBridged(t, {
      answers: {
        check_suite_update: { value: { version: "0.21.0", notes: "\n  Faster refresh.\n" } },
        install_suite_update: { error: "Couldn't reach GitHub" },
      },
    });
    await page.locator("#suite-banner").waitFor();
    assert.equal(await page.locator("#suite-banner-text").textContent(), "Corvane 0.21.0 is available.");
    const notesBtn = page.locator("#suite-notes-btn");
    assert.equal(await notesBtn.textContent(), "What's new");
    await notesBtn.click();
    assert.equal(await page.locator("#suite-notes").textContent(), "Faster refresh.");
    assert.equal(await notesBtn.textContent(), "Hide notes");
    await notesBtn.click();
    assert.equal(await page.locator("#suite-notes").isHidden(), true);
    await page.locator("#suite-banner-btn").click();
    await page.getByText("Couldn't reach GitHub").waitFor();
    assert.equal(await page.locator("#suite-banner-btn").isEnabled(), true);
    assert.equal(await page.locator("#suite-banner-btn").textContent(), "Update & restart");
  });

  it("sign-in: the dialog shows the code, polls, and closes when signed in", async (t) => {
    const page = await openBridged(t, {
      clock: true,
      answers: {
        account_status: { value: { signedIn: false } },
        sign_in_start: { value: { userCode: "WXYZ-1234", deviceCode: "dev-1", verifyUrl: "https://account.corvane.example/device", interval: 2 } },
        sign_in_poll: { value: { status: "pending" } },
        open_url: { value: null },
      },
    });
    assert.equal(await page.locator("#key-banner").isVisible(), true);
    await page.locator("#key-banner-btn").click();
    await page.locator("#signin").waitFor();
    assert.equal(await page.locator("#signin-code").textContent(), "WXYZ-1234");
    assert.equal(await page.locator("#signin-hint").textContent(), "Waiting for you to finish in the browser…");
    await page.locator("#signin-reopen").click();
    await page.clock.runFor(2000);
    assert.equal(await count(page, "sign_in_poll"), 1);
    await setAnswer(page, "sign_in_poll", { value: { status: "ok", email: "ada@corvane.example" } });
    await setAnswer(page, "account_status", { value: { signedIn: true, email: "ada@corvane.example", all: true } });
    await page.clock.runFor(2000);
    await page.getByText("Signed in as ada@corvane.example").waitFor();
    assert.equal(await page.locator("#signin").isVisible(), false);
    await page.locator("#key-banner").waitFor({ state: "hidden" });
    const opened = await page.evaluate(() => window.__bridge.calls.filter((c) => c.command === "open_url").map((c) => c.args.url));
    assert.deepEqual(opened, ["https://account.corvane.example/device"]);
    await page.clock.runFor(10000);
    assert.equal(await count(page, "sign_in_poll"), 2, "polling ended");
  });

  it("sign-in in sample mode: Cancel stops polling", async (t) => {
    const page = await openSample(t, "?account=none", { clock: true });
    await card(page, "scriptline").locator('[data-act="signin"]').click();
    await page.locator("#signin").waitFor();
    assert.equal(await page.locator("#signin-code").textContent(), "CRVN-4821");
    await page.screenshot({ path: path.join(ARTIFACTS, "sign-in.png") });
    await page.locator("#signin").getByRole("button", { name: "Cancel" }).click();
    assert.equal(await page.locator("#signin").isVisible(), false);
  });

  it("clicks on other cards during a 20-events-a-second install all act", async (t) => {
    const page = await openBridged(t, {
      answers: { install_app: { pending: true }, open_url: { value: null } },
      statuses: {
        slatecraft: { available: true, latestVersion: "1.0.0" },
        gradebench: { available: true, installed: true, managed: true, installedVersion: "1.6.0", latestVersion: "1.6.0", releaseNotes: "Notes" },
      },
    });
    const slate = card(page, "slatecraft");
    await slate.locator('[data-act="install"]').click();
    await slate.locator(".progress").waitFor();
    // Progress comes every 50 ms, as the native side sends it during a download.
    await page.evaluate(() => {
      let received = 0;
      window.__feed = setInterval(() => {
        received += 1 << 20;
        window.__emit("progress", { appId: "slatecraft", phase: "download", label: "Slatecraft", received, total: 1 << 30 });
      }, 50);
    });
    t.after(() => page.evaluate(() => clearInterval(window.__feed)).catch(() => {}));
    // A person's press lasts about a tenth of a second: several progress events fall inside it.
    const guide = card(page, "scriptline").locator('[data-act="link"]');
    const notes = card(page, "gradebench").locator('.app-card__quiet [data-act="notes"]');
    for (let i = 0; i < 10; i++) await guide.click({ delay: 120 });
    await notes.click({ delay: 120 });
    await card(page, "gradebench").locator("pre.app-card__notes").waitFor();
    await notes.click({ delay: 120 });
    await card(page, "gradebench").locator("pre.app-card__notes").waitFor({ state: "detached" });
    await page.evaluate(() => clearInterval(window.__feed));
    assert.equal(await count(page, "open_url"), 10, "every click on a link acted");
    assert.match(await slate.locator(".notice--progress").textContent(), /^Downloading Slatecraft · [1-9]\d*%$/,
      "meanwhile the progress kept moving");
  });

  it("the first screen: placeholders and the banner at once, the cards when the list arrives", async (t) => {
    const page = await openBridged(t, {
      wait: false,
      answers: { account_status: { pending: true }, load_catalog: { pending: true } },
    });
    await page.locator(".app-card--placeholder").first().waitFor();
    assert.equal(await page.locator(".app-card--placeholder").count(), 6);
    assert.equal(await page.locator("#key-banner").isVisible(), true, "the account known so far: signed out");
    await page.screenshot({ path: path.join(ARTIFACTS, "first-screen.png") });
    await page.evaluate(() => window.__settle("account_status", { signedIn: true, email: "ada@corvane.example", all: true }));
    await page.locator("#key-banner").waitFor({ state: "hidden" });
    assert.equal(await page.locator("html[data-refreshed]").count(), 0);
    await page.evaluate(() => window.__settle("load_catalog", { catalog: window.__catalog, warning: null }));
    await firstRefreshShown(page);
    assert.equal(await page.locator(".app-card--placeholder").count(), 0);
    assert.equal((await cardIds(page)).length, builtInCatalog().apps.length);
  });

  it("settings: the real dialog saves spaces as the default and an address without a scheme", async (t) => {
    const page = await openBridged(t, { answers: { save_settings: { value: null } } });
    const saved = () => page.evaluate(() => window.__bridge.calls.filter((c) => c.command === "save_settings").map((c) => c.args.settings));
    const cases = [
      ["   ", () => page.locator("#save-settings").click(), { catalogUrl: null }],
      ["catalog.corvane.example/apps.json", () => page.locator("#save-settings").click(), { catalogUrl: "catalog.corvane.example/apps.json" }],
      [" https://c.corvane.example/x.json ", () => page.keyboard.press("Enter"), { catalogUrl: "https://c.corvane.example/x.json" }],
    ];
    for (const [at, [typed, save, want]] of cases.entries()) {
      await page.locator("#open-settings").click();
      await page.locator("#set-catalog").fill("");
      await page.locator("#set-catalog").type(typed);
      await save();
      await page.locator("#settings").waitFor({ state: "hidden" });
      // The dialog's close event, which sends the settings, comes a task after it hides.
      await page.waitForFunction((n) => window.__count("save_settings") === n, at + 1);
      assert.deepEqual((await saved()).at(-1), want, JSON.stringify(typed));
    }
    assert.equal((await saved()).length, 3);
  });

  for (const width of [880, 900, 932]) {
    it(`at ${width} px with the search open every top-bar control stays in the window`, async (t) => {
      const page = await openSample(t, "", { width, height: 800 });
      await page.locator("#search-btn").click();
      await page.keyboard.type("grade");
      for (const selector of ['[data-filter="all"]', '[data-filter="installed"]', '[data-filter="updates"]',
        "#search-input", "#refresh", "#open-settings", "#open-account"]) {
        const reachable = await page.locator(selector).evaluate((el, w) => {
          const r = el.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return r.left >= 0 && r.right <= w && Boolean(hit) && (hit === el || el.contains(hit) || hit.contains(el));
        }, width);
        assert.equal(reachable, true, selector);
      }
      await page.locator("#open-account").click();
      await page.locator(".menu").waitFor();
    });
  }

  it("cards at the default window: tidy rows, even heads, readable greyed cards, honest buttons", async (t) => {
    const page = await openSample(t);
    const facts = await page.evaluate(() => {
      const box = (el) => el.getBoundingClientRect();
      const out = { parts: [], pairs: [], quiet: [], heads: [] };
      for (const row of document.querySelectorAll(".part")) {
        out.parts.push({ id: row.closest(".app-card").dataset.id, height: box(row).height });
      }
      for (const pair of document.querySelectorAll(".app-card__pair")) {
        const [a, b] = pair.children;
        out.pairs.push(Math.abs(box(a).top - box(b).top));
      }
      for (const quiet of document.querySelectorAll(".app-card__quiet")) {
        const cardBox = box(quiet.closest(".app-card"));
        const first = quiet.firstElementChild;
        const text = parseFloat(getComputedStyle(first).paddingLeft);
        out.quiet.push({ id: quiet.closest(".app-card").dataset.id, offset: box(first).left + text - cardBox.left });
      }
      for (const head of document.querySelectorAll(".app-card__head")) {
        out.heads.push(box(head.querySelector(".app-icon")).top - box(head).top);
      }
      return out;
    });
    assert.ok(facts.parts.length >= 2);
    for (const part of facts.parts) assert.ok(part.height <= 32, `a part row of ${part.id} on one line: ${part.height}`);
    assert.ok(facts.pairs.every((dy) => dy < 1), "Find and Remove share a line");
    for (const quiet of facts.quiet) assert.ok(Math.abs(quiet.offset - 21) < 1, `quiet actions of ${quiet.id} start at the content's edge: ${quiet.offset}`);
    assert.ok(facts.heads.every((dy) => dy === 0), "no icon pushed down by wrapping badges");

    // An unavailable card is greyed, but its words keep their strength.
    const greyed = await card(page, "morvith-scout").evaluate((c) => {
      const faded = [];
      for (const el of c.querySelectorAll(".app-card__name, .app-card__tagline, .meta-line, .app-card__byline")) {
        for (let at = el; at; at = at.parentElement) if (getComputedStyle(at).opacity !== "1") faded.push(el.className);
      }
      return { classes: c.className, faded };
    });
    assert.match(greyed.classes, /app-card--unavailable/);
    assert.deepEqual(greyed.faded, []);

    // A disabled main button has neither glow nor sheen; a light one is white under the pointer
    // from the first instant of the hover.
    const disabled = card(page, "morvith-grain").locator('[data-act="install"]');
    assert.equal(await disabled.isDisabled(), true);
    assert.equal(await disabled.evaluate((b) => getComputedStyle(b).boxShadow), "none");
    const light = card(page, "roomtone").locator(".btn--light");
    const white = () => light.evaluate((b) => getComputedStyle(b).backgroundColor);
    assert.equal(await white(), "rgb(255, 255, 255)");
    await light.hover();
    assert.equal(await white(), "rgb(255, 255, 255)");
    assert.equal(await light.evaluate((b) => getComputedStyle(b).backgroundImage), "none");
  });

  it("screenshots of the default, signed-in-with-updates and busy states", async (t) => {
    for (const width of [880, 1180, 1440]) {
      const options = { width, height: 900 };
      const signedOut = await openSample(t, "?account=none", options);
      await signedOut.screenshot({ path: path.join(ARTIFACTS, `default-${width}.png`) });
      const updates = await openSample(t, "", options);
      await updates.screenshot({ path: path.join(ARTIFACTS, `signed-in-updates-${width}.png`) });
      const busy = await openBridged(t, {
        ...options,
        answers: { install_app: { pending: true }, download_installers: { pending: true } },
        statuses: {
          scriptline: { available: true, installed: true, managed: true, installedVersion: "2.3.0", latestVersion: "2.4.0", updateAvailable: true, releaseNotes: "Faster import." },
          framewise: { available: true, latestVersion: "0.9.2" },
          gradebench: { available: true, installed: true, managed: true, installedVersion: "1.6.0", latestVersion: "1.6.0" },
          "gradebench--titles": { available: true, latestVersion: "1.2.0" },
          "gradebench--fuses": { available: true, installed: true, managed: true, installedVersion: "0.9.0", latestVersion: "1.0.0", updateAvailable: true },
        },
      });
      await card(busy, "scriptline").locator('[data-act="install"]').click();
      await card(busy, "framewise").locator('[data-act="download"]').click();
      await card(busy, "gradebench").locator('[data-act="install"][data-part="gradebench--titles"]').click();
      await drawn(busy);
      await busy.evaluate(() => {
        window.__emit("progress", { appId: "scriptline", phase: "download", label: "Scriptline", received: 41, total: 100 });
        window.__emit("progress", { appId: "gradebench--titles", phase: "install", label: "Titles", received: 0, total: 0 });
      });
      await busy.evaluate(() => window.scrollTo(0, 0));
      await drawn(busy);
      await busy.screenshot({ path: path.join(ARTIFACTS, `busy-${width}.png`) });
      for (const shot of [signedOut, updates, busy]) {
        assert.ok(await shot.evaluate((w) => document.documentElement.scrollWidth <= w, width), `nothing wider than ${width} px`);
      }
    }
  });

  it("at 760 px one card per row and the filter on its own row", async (t) => {
    const page = await openSample(t, "", { width: 760, height: 800 });
    await page.screenshot({ path: path.join(ARTIFACTS, "sample-760.png") });
    const boxes = await page.$$eval(".app-card", (cards) => cards.map((c) => {
      const r = c.getBoundingClientRect();
      return { x: r.x, width: r.width, y: r.y };
    }));
    assert.ok(boxes.every((b) => b.x === boxes[0].x && b.width === boxes[0].width), "one column");
    assert.ok(boxes.every((b, i) => i === 0 || b.y > boxes[i - 1].y), "one card per row");
    assert.equal(boxes[0].x, 16, "16 px gutter");
    const brand = await page.locator(".brand").boundingBox();
    const filter = await page.locator(".segmented").boundingBox();
    const actions = await page.locator(".topbar__actions").boundingBox();
    assert.ok(filter.y >= brand.y + brand.height, "the filter sits below the brand");
    assert.ok(Math.abs(actions.y - brand.y) < brand.height, "the actions share the brand's row");
    assert.equal(filter.x, 16, "at the row's start");
  });
});
