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

async function openSample(t, query = "", options = {}) {
  const page = await newPage(t, options);
  await page.goto(`${server.origin}/page/index.html${query}`);
  await page.waitForSelector(".app-card");
  return page;
}

// Moves the page's paused clock in small steps until the locator shows, for at most 5 s.
async function advanceUntil(page, locator, limitMs = 5000) {
  for (let spent = 0; spent <= limitMs; spent += 100) {
    if (await locator.isVisible()) return;
    await page.clock.runFor(100);
  }
  throw new Error(`not shown within ${limitMs} ms of page time`);
}

const cardIds = (page) => page.$$eval("#library .app-card", (cards) => cards.map((c) => c.dataset.id));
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
  window.__catalog = setup.answers.load_catalog.value && setup.answers.load_catalog.value.catalog;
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

async function openBridged(t, { answers = {}, statuses = {}, ...options } = {}) {
  const page = await newPage(t, options);
  const defaults = {
    get_context: { value: { platform: "mac", version: "0.20.3", settings: { catalogUrl: null }, defaultCatalogUrl: "https://catalog.corvane.example/catalog.json" } },
    account_status: { value: { signedIn: true, email: "ada@corvane.example", admin: true, all: true, apps: [], requests: {} } },
    load_catalog: { value: { catalog: builtInCatalog(), source: "remote", warning: null } },
    check_suite_update: { value: null },
  };
  await page.addInitScript(fakeBridge, { answers: { ...defaults, ...answers }, statuses });
  await page.goto(`${server.origin}/page/index.html`);
  await page.waitForSelector(".app-card");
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
    await page.waitForFunction(() => !document.querySelector("#refresh").classList.contains("is-spinning"));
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
      assert.equal(await card(page, "slatecraft").getByText("Access requested").count(), 1);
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

    // The card under the pointer lifts; the menu is placed from where the button is when it is
    // clicked, so let the lift finish first (a loaded machine clicks mid-transition).
    // Scrolling closes an open menu, and the scroll that brings a button into view fires its
    // event a frame later: let it pass before the click that opens the menu.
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

    // Any scroll closes the menu, and a late scroll event from bringing the button into view
    // can still arrive after the click on a busy machine: click again until the menu stays.
    const openMenuWith = async (button) => {
      for (let attempt = 1; ; attempt++) {
        await button.click();
        try {
          await page.locator(".menu").waitFor({ timeout: 3000 });
          return;
        } catch (failure) {
          if (attempt === 3) throw failure;
        }
      }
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
      // Shift the button to the window's right edge and scroll it down to the bottom edge.
      await page.addStyleTag({
        content: `.app-card[data-id="rigmaster"] [data-act="reveal"] { transform: translateX(${1180 - 40 - at.x}px); }`,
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
    assert.equal(await slate.locator(".progress.progress--indeterminate").count(), 1);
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

  it("at 760 px one card per row and the filter on its own row", async (t) => {
    const page = await openSample(t, "", { width: 760, height: 800 });
    await page.waitForFunction(() => !document.querySelector("#refresh").classList.contains("is-spinning"));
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
