// The page controller's rules, run on the real main.js in a vm context (see harness.js).
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadController, PENDING, settle } = require("./harness");

const CONTEXT = {
  platform: "mac",
  version: "0.20.3",
  settings: { catalogUrl: null },
  defaultCatalogUrl: "https://catalog.corvane.example/catalog.json",
};

function app(id, fields = {}) {
  return { id, name: fields.name || id, stage: "post", kind: "installable", ...fields };
}

function catalogOf(apps, stages = []) {
  return { schema: 1, stages, includes: [], apps };
}

// A bridge that answers a whole start: context, account, catalog and the statuses given.
function answering({ catalog, statuses = {}, account = { signedIn: false }, overrides = {} }) {
  return (command, args) => {
    if (command in overrides) return overrides[command](args);
    switch (command) {
      case "get_context": return CONTEXT;
      case "account_status": return account;
      case "load_catalog": return { catalog, source: "remote", warning: null };
      case "check_app": return statuses[args.entry.id] || {};
      case "check_suite_update": return null;
      default: return PENDING;
    }
  };
}

async function started(options) {
  const page = loadController({ answer: answering(options), ...options.load });
  await settle();
  return page;
}

// Loads a catalog into a controller whose bridge never answers, for the pure rules.
function withCatalog(catalog, { statuses = {}, account, platform = "mac", cards } = {}) {
  const page = loadController({ cards });
  const state = page.run("state");
  state.ctx = { ...CONTEXT, platform };
  state.catalog = catalog;
  Object.assign(state.status, statuses);
  if (account) state.account = account;
  return page;
}

// Arrays made inside the page's realm compare equal only once copied into this one.
const ids = (apps) => Array.from(apps, (a) => a.id);
const plain = (value) => JSON.parse(JSON.stringify(value));

test("small shared functions", async (t) => {
  const page = loadController();
  const fmtV = page.run("fmtV");
  const platformName = page.run("platformName");
  const esc = page.run("esc");
  await t.test("fmtV", () => {
    for (const [given, shown] of [
      ["1.1.0", "1.1"], ["1.0.0", "1.0"], ["10.20.0", "10.20"], ["1.1.1", "1.1.1"], ["1.1.00", "1.1.00"],
      ["1.0", "1.0"], ["1.0.0.0", "1.0.0.0"], ["v1.0.0", "v1.0.0"], ["1.0.0-beta", "1.0.0-beta"],
      ["unknown", "unknown"], [null, ""], [undefined, ""], ["", ""],
    ]) assert.equal(fmtV(given), shown, `fmtV(${given})`);
  });
  await t.test("platformName", () => {
    for (const [given, shown] of [
      ["mac", "Mac"], ["windows", "Windows"], ["linux", "Linux"], ["amiga", "amiga"], ["constructor", "constructor"],
    ]) assert.equal(platformName(given), shown);
  });
  await t.test("esc", () => {
    for (const [given, shown] of [
      [`<a href="x">'&'</a>`, "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;"],
      [null, ""], [undefined, ""], [3, "3"], ["plain", "plain"],
    ]) assert.equal(esc(given), shown);
  });
});

test("part entries", async (t) => {
  const tool = app("kit", {
    name: "Kit", repo: "Corvane/kit", formerIds: ["old-kit", "older-kit"], url: "https://kit.corvane.example",
    links: [{ label: "Guide", url: "https://docs.corvane.example/kit" }],
    detect: { paths: ["corvane_data/Kit"] },
    components: [
      { id: "core", label: "Core", type: "files", assets: {} },
      { id: "fuses", label: "Fuses", type: "files", assets: {}, tagPrefix: "fuses-v", detect: { paths: ["resolve_fuses/x"] } },
      { id: "titles", label: "Titles", type: "files", assets: {}, tagPrefix: "titles-v", repo: "Corvane/titles" },
      { id: "empty", label: "Empty", type: "files", assets: {}, tagPrefix: "" },
    ],
  });
  const page = withCatalog(catalogOf([tool, app("plain")]));
  const [fuses, titles] = page.run("partsOf")(tool);

  await t.test("one per component with a tag prefix, in component order", () => {
    assert.deepEqual(ids(page.run("allEntries()")), ["kit", "kit--fuses", "kit--titles", "plain"]);
  });
  await t.test("fields replaced and copied", () => {
    assert.equal(fuses.name, "Kit Fuses");
    assert.equal(fuses.partLabel, "Fuses");
    assert.equal(fuses.parentId, "kit");
    assert.equal(fuses.tagPrefix, "fuses-v");
    assert.equal(fuses.repo, "Corvane/kit", "falls back to the app's repo");
    assert.equal(titles.repo, "Corvane/titles");
    assert.deepEqual(fuses.detect, { paths: ["resolve_fuses/x"] });
    assert.equal(titles.detect, null, "never the app's detect");
    assert.deepEqual(plain(fuses.links), []);
    assert.equal(fuses.url, null);
    assert.deepEqual(plain(fuses.formerIds), ["old-kit--fuses", "older-kit--fuses"]);
    assert.equal(fuses.stage, "post");
    assert.equal(fuses.kind, "installable");
  });
  await t.test("a part carries exactly its own component with the part keys nulled", () => {
    assert.equal(fuses.components.length, 1);
    assert.deepEqual({ ...fuses.components[0] },
      { id: "fuses", label: "Fuses", type: "files", assets: {}, tagPrefix: null, repo: null, detect: null });
    assert.equal(tool.components[1].tagPrefix, "fuses-v", "the catalog's component is left alone");
  });
  await t.test("target: the app without its parts' components, a part as itself", () => {
    const target = page.run("target");
    assert.deepEqual(target(tool).components.map((c) => c.id), ["core", "empty"]);
    assert.equal(target(tool).id, "kit");
    assert.equal(target(fuses), fuses);
    const plain = page.run("appById")("plain");
    assert.equal(target(plain), plain, "an app without parts is sent unchanged");
  });
  await t.test("formerIds of an app without any stay empty", () => {
    const single = app("solo", { components: [{ id: "p", label: "P", type: "files", assets: {}, tagPrefix: "p-v" }] });
    assert.deepEqual(plain(page.run("partsOfApp")(single)[0].formerIds), []);
  });
  await t.test("lookup by id", () => {
    assert.equal(page.run("entryById")("kit--titles"), titles);
    assert.equal(page.run("appById")("kit--titles"), null);
    assert.equal(page.run("entryById")("nope"), null);
  });
});

test("access state", () => {
  const page = withCatalog(catalogOf([]));
  const accessFor = page.run("accessFor");
  const state = page.run("state");
  const tool = app("tool", { formerIds: ["was-tool"] });
  const cases = [
    ["web app, signed out", app("w", { kind: "web" }), { signedIn: false }, "yes"],
    ["development, signed out", app("d", { status: "development" }), { signedIn: false }, "yes"],
    ["signed out", tool, { signedIn: false }, "signin"],
    ["no account record", tool, null, "signin"],
    ["offline", tool, { signedIn: true, offline: true }, "yes"],
    ["admin", tool, { signedIn: true, admin: true }, "yes"],
    ["all", tool, { signedIn: true, all: true }, "yes"],
    ["granted by id", tool, { signedIn: true, apps: ["tool"] }, "yes"],
    ["granted by former id", tool, { signedIn: true, apps: ["was-tool"] }, "yes"],
    ["requested", tool, { signedIn: true, apps: [], requests: { tool: "pending" } }, "requested"],
    ["requested under former id", tool, { signedIn: true, requests: { "was-tool": "pending" } }, "requested"],
    ["empty request value", tool, { signedIn: true, requests: { tool: "" } }, "request"],
    ["nothing", tool, { signedIn: true, apps: ["other"], requests: {} }, "request"],
  ];
  for (const [name, entry, account, expected] of cases) {
    state.account = account;
    assert.equal(accessFor(entry), expected, name);
  }
});

test("ordering of the grid", async (t) => {
  const cases = [
    {
      name: "stage, then order (missing is 0), then released before development, then available first",
      stages: [{ id: "pre", label: "Pre" }, { id: "post", label: "Post" }],
      apps: [
        app("post-a", { stage: "post" }),
        app("pre-late", { stage: "pre", order: 5 }),
        app("pre-neg", { stage: "pre", order: -2 }),
        app("pre-dev", { stage: "pre", status: "development" }),
        app("pre-win", { stage: "pre", platforms: ["windows"] }),
        app("pre-a", { stage: "pre" }),
        app("pre-devwin", { stage: "pre", status: "development", platforms: ["windows"] }),
        app("pre-dev-avail", { stage: "pre", status: "development", platforms: ["mac"] }),
      ],
      expect: ["pre-neg", "pre-a", "pre-win", "pre-dev", "pre-dev-avail", "pre-devwin", "pre-late", "post-a"],
    },
    {
      name: "unknown stages follow the listed ones in order of first use",
      stages: [{ id: "pre", label: "Pre" }],
      apps: [app("z1", { stage: "zeta" }), app("f1", { stage: "fusion" }), app("p1", { stage: "pre" }), app("z2", { stage: "zeta" })],
      expect: ["p1", "z1", "z2", "f1"],
    },
    {
      name: "an empty stage list orders by the five default stages",
      stages: [],
      apps: [app("a", { stage: "audio" }), app("l", { stage: "luts" }), app("x", { stage: "fusion" }),
        app("p", { stage: "pre" }), app("o", { stage: "post" }), app("r", { stage: "production" })],
      expect: ["p", "r", "o", "l", "a", "x"],
    },
    {
      name: "equal keys keep catalog order",
      stages: [{ id: "post", label: "Post" }],
      apps: [app("c"), app("a"), app("b", { order: 0 })],
      expect: ["c", "a", "b"],
    },
    {
      name: "a repeated stage id keeps its first position",
      stages: [{ id: "b", label: "B" }, { id: "a", label: "A" }, { id: "b", label: "B again" }],
      apps: [app("in-a", { stage: "a" }), app("in-b", { stage: "b" })],
      expect: ["in-b", "in-a"],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const page = withCatalog(catalogOf(c.apps, c.stages));
      assert.deepEqual(ids(page.run("visibleApps()")), c.expect);
    });
  }
});

test("filters, search and the Updates count", async (t) => {
  const parted = app("parted", {
    name: "Parted", components: [
      { id: "a", label: "A", type: "files", assets: {}, tagPrefix: "a-v" },
      { id: "b", label: "B", type: "files", assets: {}, tagPrefix: "b-v" },
    ],
  });
  const apps = [
    app("one", { name: "Frame Grabber", tagline: "Grab STILLS", author: "Ada", note: "Needs Resolve" }),
    app("two", { name: "Two", author: "Bea" }),
    app("three", { name: "Three" }),
    parted,
  ];
  const statuses = {
    one: { installed: true, updateAvailable: true },
    two: { installed: true },
    three: { updateAvailable: true },
    "parted--a": { installed: false, updateAvailable: true },
  };
  const page = withCatalog(catalogOf(apps), { statuses });
  const state = page.run("state");
  const shown = (filter, query = "") => {
    state.filter = filter;
    state.query = query;
    return ids(page.run("visibleApps()"));
  };

  await t.test("filters", () => {
    assert.deepEqual(shown("all"), ["one", "two", "three", "parted"]);
    assert.deepEqual(shown("installed"), ["one", "two"]);
    assert.deepEqual(shown("updates"), ["one", "three"], "an uninstalled part's update does not count");
    state.status["parted--b"] = { installed: true, updateAvailable: true };
    assert.deepEqual(shown("updates"), ["one", "three", "parted"], "an installed part's update counts");
    delete state.status["parted--b"];
  });

  await t.test("search", () => {
    for (const [query, expected] of [
      ["", ["one", "two", "three", "parted"]],
      ["   ", ["one", "two", "three", "parted"]],
      ["frame", ["one"]],
      ["  GRAB  ", ["one"]],
      ["stills", ["one"]],
      ["bea", ["two"]],
      ["resolve", ["one"]],
      ["t", ["one", "two", "three", "parted"]],
      ["zzz", []],
    ]) assert.deepEqual(shown("all", query), expected, `query ${JSON.stringify(query)}`);
    assert.deepEqual(shown("installed", "two"), ["two"], "search and filter together");
  });

  await t.test("Updates count: installed updates of apps and parts alike", () => {
    const count = () => page.run("updateCount()");
    assert.equal(count(), 1);
    state.status["parted--b"] = { installed: true, updateAvailable: true };
    assert.equal(count(), 2);
    state.status["parted--a"] = { error: "Couldn't reach GitHub" };
    assert.equal(count(), 2);
  });
});

test("render", async (t) => {
  await t.test("placeholders until a catalog", async () => {
    const page = loadController();
    page.run("state").ctx = CONTEXT;
    assert.deepEqual(page.shows(), { placeholders: 6 }, "at once, before any answer");
    assert.equal(page.element("key-banner").hidden, false, "the banner for the account known so far");
    page.run("render()");
    await page.paint();
    assert.deepEqual(page.shows(), { placeholders: 6 });
  });

  await t.test("one grid, one card per app, with the card context", async () => {
    const tool = app("tool", {
      platforms: ["windows"], components: [{ id: "p", label: "P", type: "files", assets: {}, tagPrefix: "p-v" }],
    });
    const page = withCatalog(catalogOf([tool, app("dev", { status: "development" })]), {
      statuses: { tool: { installed: true }, "tool--p": { installed: true, updateAvailable: true } },
      account: { signedIn: true, apps: ["tool"] },
    });
    const state = page.run("state");
    state.busy["tool--p"] = { phase: "install", label: "P", pct: 40 };
    state.notesOpen.tool = true;
    page.run("render()");
    assert.equal(page.cardCalls.length, 0, "drawn in the next frame, not at once");
    await page.paint();
    assert.deepEqual(page.shows(), { cards: ["tool", "dev"] });
    const [first, second] = page.cardCalls;
    assert.deepEqual({ ...first.status }, { installed: true });
    assert.deepEqual({ ...second.status }, {}, "an empty record before the first check");
    const c = first.context;
    assert.equal(c.access, "yes");
    assert.equal(c.platform, "mac");
    assert.equal(c.available, false);
    assert.equal(c.dev, false);
    assert.equal(c.checking, false);
    assert.equal(second.context.checking, true, "no status yet");
    assert.equal("busy" in c, false, "absent when idle");
    assert.equal(c.notesOpen, true);
    assert.equal(c.parts.length, 1);
    assert.equal(c.parts[0].entry.id, "tool--p");
    assert.equal(c.parts[0].busy.pct, 40);
    assert.equal(c.partNotes, state.notesOpen);
    assert.equal(c.fmtV("1.0.0"), "1.0");
    assert.equal(c.platformName("linux"), "Linux");
    assert.equal(second.context.dev, true);
    assert.equal(page.element("update-count").hidden, false);
    assert.equal(page.element("update-count").textContent, "1");
  });

  await t.test("empty texts", async () => {
    const page = withCatalog(catalogOf([app("a")]));
    const state = page.run("state");
    state.filter = "installed";
    page.run("render()");
    await page.paint();
    assert.deepEqual(page.shows(), { empty: "No apps match this filter." });
    assert.equal(page.element("update-count").hidden, true);
    state.query = '  <b>"x"  ';
    page.run("render()");
    await page.paint();
    assert.deepEqual(page.shows(), { empty: 'No apps match "<b>"x"".' }, "text, so nothing in it is markup");
  });

  await t.test("at most one paint a frame, rebuilding only the cards that changed", async () => {
    const tool = app("tool", { components: [{ id: "p", label: "P", type: "files", assets: {}, tagPrefix: "p-v" }] });
    // Each card's markup tells its status, as the real card does.
    const cards = (a, st) => `<article data-id="${a.id}" data-installed="${Boolean(st.installed)}"></article>`;
    const page = withCatalog(catalogOf([tool, app("b"), app("c")]), { cards });
    const drawn = () => page.cardCalls.splice(0).map((call) => call.app.id);
    const drawnCards = () => page.element("library").children[0].children[0].children.slice();
    page.run("render()");
    page.run("render()");
    await page.paint();
    assert.deepEqual(drawn(), ["tool", "b", "c"]);
    const before = drawnCards();

    const state = page.run("state");
    state.status.b = { installed: true };
    state.status["tool--p"] = { installed: true };
    page.run('render("b"); render("tool--p"); render("b")');
    await page.paint();
    assert.deepEqual(drawn(), ["tool", "b"], "a part's status redraws its app's card");
    const after = drawnCards();
    assert.equal(after[2], before[2], "an unchanged card keeps its element");
    assert.notEqual(after[1], before[1]);

    page.run("render()");
    await page.paint();
    assert.deepEqual(drawn(), ["tool", "b", "c"], "everything is rebuilt and compared");
    assert.deepEqual(drawnCards(), after, "equal markup replaces nothing");

    state.filter = "installed";
    page.run("render()");
    await page.paint();
    assert.deepEqual(page.shows(), { cards: ["b"] });
    state.filter = "all";
    page.run("render()");
    await page.paint();
    assert.deepEqual(page.shows(), { cards: ["tool", "b", "c"] });
  });

  await t.test("a catalog that lists an id twice shows both cards", async () => {
    const page = withCatalog(catalogOf([app("a"), app("a", { name: "Again" }), app("b")]));
    page.run("render()");
    await page.paint();
    assert.deepEqual(page.shows(), { cards: ["a", "a", "b"] });
  });
});

test("refresh", async (t) => {
  await t.test("start runs context, account, catalog, every check, then the launcher check", async () => {
    const tool = app("tool", { components: [{ id: "p", label: "P", type: "files", assets: {}, tagPrefix: "p-v" }] });
    const page = await started({ catalog: catalogOf([tool, app("other")]) });
    const order = page.link.calls.map((c) => c.command);
    assert.deepEqual(order, ["get_context", "account_status", "load_catalog", "check_app", "check_app", "check_app", "check_suite_update"]);
    const sent = page.link.named("check_app").map((c) => c.args.entry);
    assert.deepEqual(sent.map((e) => e.id), ["tool", "tool--p", "other"]);
    assert.deepEqual(sent[0].components, [], "the app is sent without its part's component");
    assert.equal(page.element("key-banner").hidden, false);
    assert.equal(page.element("suite-version").textContent, "0.20.3");
    assert.equal(page.element("platform-label").textContent, "Mac");
    assert.equal(page.element("refresh").classList.contains("is-spinning"), false);
  });

  await t.test("a refresh asked for while one runs joins it", async () => {
    let catalogCalls = 0;
    let release;
    const page = await started({
      catalog: catalogOf([app("a")]),
      overrides: {
        load_catalog: () => {
          catalogCalls += 1;
          return new Promise((resolve) => { release = () => resolve({ catalog: catalogOf([app("a")]), warning: null }); });
        },
      },
    });
    release();
    await settle();
    const before = page.link.named("account_status").length;
    const first = page.run("refreshAll()");
    const second = page.run("refreshAll(true)");
    page.element("refresh").dispatch("click");
    assert.equal(first, second);
    assert.equal(page.element("refresh").classList.contains("is-spinning"), true, "the first caller's flag holds");
    await settle();
    assert.equal(page.link.named("account_status").length, before + 1);
    assert.equal(catalogCalls, 2);
    let ended = false;
    second.then(() => { ended = true; });
    await settle();
    assert.equal(ended, false);
    release();
    await settle();
    assert.equal(ended, true);
    assert.equal(page.run("refreshing"), null);
    page.run("refreshAll(true)");
    await settle();
    assert.equal(catalogCalls, 3, "a later refresh runs anew");
  });

  await t.test("timer and return to the window", async () => {
    const page = await started({ catalog: catalogOf([app("a")]) });
    const loads = () => page.link.named("load_catalog").length;
    assert.equal(loads(), 1);
    await page.clock.advance(30000);
    page.fireWindow("focus");
    await settle();
    assert.equal(loads(), 1, "30000 ms after the last refresh is not enough");
    await page.clock.advance(1);
    page.document.visibilityState = "hidden";
    page.fireDocument("visibilitychange");
    await settle();
    assert.equal(loads(), 1, "an invisible document starts none");
    page.document.visibilityState = "visible";
    page.fireDocument("visibilitychange");
    await settle();
    assert.equal(loads(), 2);
    assert.equal(page.element("refresh").classList.contains("is-spinning"), false, "quiet");
    await page.clock.advance(120000);
    assert.equal(loads(), 3, "the timer refreshes every two minutes");
  });

  await t.test("the timer starts only after the first refresh ends", async () => {
    let release;
    const page = await started({
      catalog: catalogOf([]),
      overrides: { load_catalog: () => new Promise((resolve) => { release = resolve; }) },
    });
    assert.equal(page.clock.pending().filter((timer) => timer.repeat).length, 0);
    release({ catalog: catalogOf([]), warning: null });
    await settle();
    assert.deepEqual(page.clock.pending().filter((timer) => timer.repeat).map((timer) => timer.ms), [120000]);
  });

  await t.test("account failure keeps the account; catalog failure stops the refresh", async () => {
    let failCatalog = false;
    const page = await started({
      catalog: catalogOf([app("a")]),
      account: { signedIn: true, email: "e@corvane.example" },
      overrides: {
        account_status: () => { if (failCatalog) throw "account server down"; return { signedIn: true }; },
        load_catalog: () => {
          if (failCatalog) throw "Couldn't reach GitHub";
          return { catalog: catalogOf([app("a")]), warning: "Couldn't load x (y)" };
        },
      },
    });
    assert.equal(page.element("catalog-warning").hidden, false);
    assert.equal(page.element("catalog-warning").textContent, "Couldn't load x (y)");
    failCatalog = true;
    const checks = page.link.named("check_app").length;
    page.run("refreshAll(true)");
    await settle();
    assert.deepEqual(page.toasts(), [], "quiet refreshes say nothing");
    await page.run("refreshAll()");
    assert.deepEqual(page.toasts(), [{ text: "Couldn't load the app list: Couldn't reach GitHub", kind: "glass toast toast--error" }]);
    assert.equal(page.link.named("check_app").length, checks, "no status check after a failed load");
    assert.equal(page.run("state").account.signedIn, true);
    assert.equal(page.run("state").catalog.apps[0].id, "a", "the previous catalog stays");
  });

  await t.test("a failed status check becomes an error record", async () => {
    const page = await started({
      catalog: catalogOf([app("bad"), app("good")]),
      statuses: { good: { installed: true } },
      overrides: { check_app: (args) => { if (args.entry.id === "bad") throw "Not published yet"; return { installed: true }; } },
    });
    const state = page.run("state");
    assert.deepEqual({ ...state.status.bad }, { error: "Not published yet" });
    assert.equal(state.status.good.installed, true);
  });
});

test("update announcements", async () => {
  const tool = app("tool", {
    name: "Tool", components: [{ id: "p", label: "Presets", type: "files", assets: {}, tagPrefix: "p-v" }],
  });
  const statuses = { tool: { installed: true, updateAvailable: true, latestVersion: "1.1.0" } };
  const page = await started({ catalog: catalogOf([tool, app("other", { name: "Other" })]), statuses });
  const refresh = async () => { await page.run("refreshAll(true)"); };
  const texts = () => page.toasts().map((t) => t.text);

  assert.deepEqual(texts(), [], "the first refresh tells nothing");
  await refresh();
  assert.deepEqual(texts(), [], "nothing new");
  statuses["tool--p"] = { installed: false, updateAvailable: true, latestVersion: "2.0.0" };
  await refresh();
  assert.deepEqual(texts(), [], "an uninstalled part is not announced");
  statuses["tool--p"].installed = true;
  await refresh();
  assert.deepEqual(texts(), ["Update available: Tool Presets 2.0"]);
  statuses.tool.latestVersion = "1.2.0";
  statuses.other = { updateAvailable: true, latestVersion: "5" };
  await refresh();
  assert.deepEqual(texts().slice(1), ["2 updates available: Tool, Other"]);
  statuses.tool.latestVersion = "1.1.0";
  await refresh();
  assert.equal(texts().length, 2, "a key seen once is never told again");
});

test("progress", async () => {
  const page = withCatalog(catalogOf([app("a")]));
  const state = page.run("state");
  const onProgress = page.run("onProgress");
  const send = (payload) => onProgress({ payload: { appId: "a", label: "Plug-in", received: 0, total: 0, ...payload } });
  send({ phase: "download", received: 5, total: 10 });
  assert.equal(state.busy.a, undefined, "not busy: ignored");
  state.busy.a = { phase: "download", label: "", pct: null };
  page.run("render()");
  await page.paint();
  page.cardCalls.length = 0;
  for (const [payload, expected] of [
    [{ phase: "download", received: 1, total: 8 }, { phase: "download", label: "Plug-in", pct: 13 }],
    [{ phase: "download", received: 1, total: 3 }, { phase: "download", label: "Plug-in", pct: 33 }],
    [{ phase: "download", received: 0, total: 0 }, { phase: "download", label: "Plug-in", pct: null }],
    [{ phase: "download", received: 12, total: 10 }, { phase: "download", label: "Plug-in", pct: 100 }],
    [{ phase: "install", label: "App" }, { phase: "install", label: "App", pct: null }],
    [{ phase: "done", label: "" }, { phase: "install", label: "App", pct: null }],
  ]) {
    send(payload);
    assert.deepEqual({ ...state.busy.a }, expected, JSON.stringify(payload));
  }
  await page.paint();
  assert.equal(page.cardCalls.length, 0, "progress changes the card in place, never by a rebuild");
});

test("install, download and remove", async (t) => {
  const tool = app("tool", {
    name: "Tool", components: [
      { id: "core", label: "Core", type: "files", assets: {} },
      { id: "a", label: "A", type: "files", assets: {}, tagPrefix: "a-v" },
      { id: "b", label: "B", type: "files", assets: {}, tagPrefix: "b-v" },
      { id: "c", label: "C", type: "files", assets: {}, tagPrefix: "c-v" },
      { id: "d", label: "D", type: "files", assets: {}, tagPrefix: "d-v" },
    ],
  });
  const setup = (statuses, overrides = {}) => started({
    catalog: catalogOf([tool]), statuses,
    overrides: { install_app: () => "1.0.0", ...overrides },
  });

  await t.test("a first install installs the parts that are not installed and have a release, one by one", async () => {
    const statuses = {
      "tool--a": { latestVersion: "1.0.0" },
      "tool--b": { installed: true, latestVersion: "1.0.0" },
      "tool--c": {},
      "tool--d": { latestVersion: "2.0.0" },
    };
    const page = await setup(statuses, {
      install_app: (args) => {
        if (args.entry.id === "tool--a") throw "no file";
        return "1.0.0";
      },
    });
    const busySeen = [];
    const state = page.run("state");
    const done = page.run("install")(page.run("appById")("tool"));
    assert.deepEqual({ ...state.busy.tool }, { phase: "download", label: "", pct: null });
    await done;
    for (const call of page.link.named("install_app")) busySeen.push(call.args.entry.id);
    assert.deepEqual(busySeen, ["tool", "tool--a", "tool--d"]);
    assert.deepEqual(page.toasts().map((x) => x.text),
      ["Tool 1.0 installed", "Tool A: no file", "Tool D 1.0 installed"]);
    assert.deepEqual(Object.keys(state.busy), []);
    const checks = page.link.named("check_app").slice(-3).map((c) => c.args.entry.id);
    assert.deepEqual(checks, ["tool--a", "tool--d", "tool"], "each status fetched anew, the app's last");
  });

  await t.test("the parts run one after another, the app busy all along", async () => {
    const pending = [];
    const page = await setup({ "tool--a": { latestVersion: "1" }, "tool--b": { latestVersion: "1" } }, {
      install_app: () => new Promise((resolve) => pending.push(resolve)),
    });
    const state = page.run("state");
    const done = page.run("install")(page.run("appById")("tool"));
    await settle();
    pending.shift()("1.0.0");
    await settle();
    assert.deepEqual(page.link.named("install_app").map((c) => c.args.entry.id), ["tool", "tool--a"]);
    assert.ok(state.busy.tool && state.busy["tool--a"]);
    pending.shift()("1.0.0");
    await settle();
    assert.deepEqual(page.link.named("install_app").map((c) => c.args.entry.id), ["tool", "tool--a", "tool--b"]);
    assert.ok(state.busy.tool);
    pending.shift()("1.0.0");
    await done;
    assert.equal(state.busy.tool, undefined);
  });

  await t.test("a busy entry is never started again", async () => {
    const pending = [];
    const page = await setup({ "tool--a": { latestVersion: "1.0.0" } }, {
      install_app: () => new Promise((resolve) => pending.push(resolve)),
      download_installers: () => new Promise(() => {}),
    });
    const act = page.run("act");
    const part = page.run("entryById")("tool--a");
    act("install", part);
    act("install", part);
    act("download", part);
    await settle();
    assert.deepEqual(page.link.named("install_app").map((c) => c.args.entry.id), ["tool--a"], "clicked twice: one install");
    assert.equal(page.link.named("download_installers").length, 0);

    // The app's first install ends while the part's own install still runs: no second one.
    act("install", page.run("appById")("tool"));
    await settle();
    pending[1]("1.0.0");
    await settle();
    assert.deepEqual(page.link.named("install_app").map((c) => c.args.entry.id), ["tool--a", "tool"]);
    assert.equal(page.run("state").busy.tool, undefined, "the app's run has ended");
    pending[0]("1.0.0");
    await settle();
    assert.deepEqual(Object.keys(page.run("state").busy), []);
  });

  await t.test("an update or reinstall brings no parts; a failure no parts either", async () => {
    for (const [name, own, overrides, toastText] of [
      ["update", { installed: true, updateAvailable: true }, {}, "Tool 1.0 installed"],
      ["first install that fails", {}, { install_app: () => { throw "Couldn't reach GitHub"; } }, "Tool: Couldn't reach GitHub"],
    ]) {
      const page = await setup({ tool: own, "tool--a": { latestVersion: "1" } }, overrides);
      await page.run("install")(page.run("appById")("tool"));
      assert.deepEqual(page.link.named("install_app").map((c) => c.args.entry.id), ["tool"], name);
      assert.deepEqual(page.toasts().map((x) => x.text), [toastText], name);
    }
  });

  await t.test("download counts files", async () => {
    for (const [files, text] of [
      [["x"], "Saved 1 file to Downloads › Corvane › Tool"],
      [["x", "y"], "Saved 2 files to Downloads › Corvane › Tool"],
      [[], "Saved 0 files to Downloads › Corvane › Tool"],
    ]) {
      const page = await setup({}, { download_installers: () => files });
      await page.run("download")(page.run("appById")("tool"));
      assert.deepEqual(page.toasts().map((x) => x.text), [text]);
      assert.deepEqual(Object.keys(page.run("state").busy), []);
    }
  });

  await t.test("remove asks first, then the app and its installed managed parts in turn", async () => {
    const statuses = {
      tool: { installed: true, managed: true },
      "tool--a": { installed: true, managed: true },
      "tool--b": { installed: true, managed: false },
      "tool--c": { installed: false, managed: true },
      "tool--d": { installed: true, managed: true },
    };
    const page = await setup(statuses, {
      uninstall_app: (args) => { if (args.entry.id === "tool--a") throw "in use"; return `Removed ${args.entry.name}`; },
    });
    await page.run("remove")(page.run("appById")("tool"));
    assert.deepEqual(page.confirms, ["Remove Tool from this computer?"]);
    assert.deepEqual(page.link.named("uninstall_app").map((c) => c.args.entry.id), ["tool", "tool--a", "tool--d"]);
    assert.deepEqual(page.toasts().map((x) => x.text), ["Removed Tool", "in use"]);
    const last = page.link.calls.slice(-6).map((c) => `${c.command} ${c.args.entry.id}`);
    assert.deepEqual(last, ["uninstall_app tool", "check_app tool", "uninstall_app tool--a", "check_app tool--a",
      "uninstall_app tool--d", "check_app tool--d"]);
  });

  await t.test("declining the prompt sends nothing", async () => {
    const page = loadController({ answer: answering({ catalog: catalogOf([tool]) }), confirm: () => false });
    await settle();
    const before = page.link.calls.length;
    await page.run("remove")(page.run("appById")("tool"));
    assert.equal(page.link.calls.length, before);
  });
});

test("sign-in polling", async (t) => {
  const signIn = (interval, polls) => {
    const page = loadController({
      answer: answering({
        catalog: catalogOf([]),
        overrides: {
          sign_in_start: () => ({ userCode: "ABCD-EFGH", deviceCode: "dev", verifyUrl: "https://x.corvane.example", interval }),
          sign_in_poll: () => polls.shift() || { status: "pending" },
        },
      }),
    });
    return page;
  };

  for (const [interval, ms] of [[undefined, 3000], [0, 3000], [2, 2000]]) {
    await t.test(`interval ${interval} polls every ${ms} ms`, async () => {
      const page = signIn(interval, []);
      await settle();
      page.run("signIn()");
      await settle();
      assert.equal(page.element("signin").open, true);
      assert.equal(page.element("signin-code").textContent, "ABCD-EFGH");
      await page.clock.advance(ms - 1);
      assert.equal(page.link.named("sign_in_poll").length, 0);
      await page.clock.advance(1);
      assert.equal(page.link.named("sign_in_poll").length, 1);
      assert.equal(page.link.named("sign_in_poll")[0].args.deviceCode, "dev");
      await page.clock.advance(ms);
      assert.equal(page.link.named("sign_in_poll").length, 2);
    });
  }

  await t.test("ok closes the dialog and refreshes; expired says so", async () => {
    const page = signIn(1, [{ status: "pending" }, { status: "ok", email: "ada@corvane.example" }]);
    await settle();
    page.run("signIn()");
    await settle();
    const loads = page.link.named("load_catalog").length;
    await page.clock.advance(2000);
    assert.equal(page.element("signin").open, false);
    assert.deepEqual(page.toasts().map((x) => x.text), ["Signed in as ada@corvane.example"]);
    assert.equal(page.link.named("load_catalog").length, loads + 1);

    const expired = signIn(1, [{ status: "expired" }]);
    await settle();
    expired.run("signIn()");
    await settle();
    await expired.clock.advance(5000);
    assert.equal(expired.link.named("sign_in_poll").length, 1);
    assert.equal(expired.element("signin").open, true);
    assert.equal(expired.element("signin-hint").textContent, "This sign-in expired. Try again for a new code.");
    assert.equal(expired.element("signin-code").classList.contains("signin-code--expired"), true);
    const reopen = expired.element("signin-reopen");
    assert.equal(reopen.textContent, "Try again", "the dead code's page is not offered again");
    reopen.onclick();
    await settle();
    assert.equal(expired.link.named("sign_in_start").length, 2, "a fresh attempt");
    assert.equal(reopen.textContent, "Open the browser again");
    assert.equal(expired.element("signin-hint").textContent, "Waiting for you to finish in the browser…");
    assert.equal(expired.element("signin-code").classList.contains("signin-code--expired"), false);
    assert.equal(expired.element("signin").open, true);
  });

  await t.test("closing the dialog or a newer attempt stops the loop", async () => {
    const page = signIn(1, []);
    await settle();
    page.run("signIn()");
    await settle();
    page.element("signin").close("cancel");
    await page.clock.advance(5000);
    assert.equal(page.link.named("sign_in_poll").length, 0);

    page.run("signIn()");
    await settle();
    page.run("signIn()");
    await settle();
    await page.clock.advance(1000);
    assert.equal(page.link.named("sign_in_poll").length, 1, "only the latest attempt polls");
  });
});

test("settings are saved trimmed, and only on Save", async () => {
  const page = await started({ catalog: catalogOf([]), overrides: { save_settings: () => null } });
  const dialog = page.element("settings");
  const field = page.element("set-catalog");
  for (const [typed, sent] of [["  https://c.corvane.example/x.json ", "https://c.corvane.example/x.json"], ["   ", null]]) {
    page.element("open-settings").dispatch("click");
    assert.equal(dialog.open, true);
    assert.equal(field.placeholder, CONTEXT.defaultCatalogUrl);
    field.value = typed;
    dialog.close("save");
    await settle();
    assert.deepEqual({ ...page.link.named("save_settings").at(-1).args.settings }, { catalogUrl: sent });
    assert.deepEqual({ ...page.run("state").ctx.settings }, { catalogUrl: sent });
  }
  page.element("open-settings").dispatch("click");
  dialog.close();
  await settle();
  assert.equal(page.link.named("save_settings").length, 2, "Escape after a Save saves nothing");
  assert.deepEqual(page.toasts().map((x) => x.text), ["Settings saved", "Settings saved"]);
});

test("find, access requests and signing out", async (t) => {
  const tool = app("tool", { name: "Tool" });
  const open = (overrides, statuses = {}) => started({ catalog: catalogOf([tool]), statuses, overrides });
  const menus = (page) => page.document.body.children.filter((c) => c.className === "glass menu");

  await t.test("Find: no place, one place, several places", async () => {
    for (const [places, expectOpened, expectToast, expectMenu] of [
      [[], [], ["Couldn't find Tool on this computer"], false],
      [[{ label: "Apps", path: "/Applications/Corvane/Tool.app" }], ["/Applications/Corvane/Tool.app"], [], false],
      [[{ label: "A", path: "/a" }, { label: "B <b>", path: "/b" }], [], [], true],
    ]) {
      const page = await open({ find_places: () => places, open_place: () => null });
      await page.run("findMenu")(page.run("appById")("tool"), page.element("anchor"));
      await settle();
      assert.deepEqual(page.link.named("open_place").map((c) => c.args.path), expectOpened);
      assert.deepEqual(page.toasts().map((x) => x.text), expectToast);
      assert.equal(menus(page).length, expectMenu ? 1 : 0);
      if (expectMenu) {
        assert.match(menus(page)[0].innerHTML, /^<div class="menu__title">Tool will install to<\/div>/);
        assert.match(menus(page)[0].innerHTML, /title="\/b">B &lt;b&gt;<\/button>$/);
      }
    }
  });

  await t.test("Find: a failing lookup shows its text", async () => {
    const page = await open({ find_places: () => { throw "Couldn't read installed.json"; } });
    await page.run("findMenu")(page.run("appById")("tool"), page.element("anchor"));
    assert.deepEqual(page.toasts().map((x) => [x.text, x.kind]), [["Couldn't read installed.json", "glass toast toast--error"]]);
  });

  await t.test("access request: granted refreshes, anything else marks it pending", async () => {
    const granted = await open({ request_access: () => "granted" });
    const loads = granted.link.named("load_catalog").length;
    await granted.run("requestAccess")(granted.run("appById")("tool"));
    await settle();
    assert.deepEqual(granted.toasts().map((x) => x.text), ["You already have Tool"]);
    assert.equal(granted.link.named("load_catalog").length, loads + 1);
    assert.deepEqual({ ...granted.link.named("request_access")[0].args }, { appId: "tool", note: null });

    const pending = await open({ request_access: () => "pending", account_status: () => ({ signedIn: true, apps: [] }) });
    await pending.run("requestAccess")(pending.run("appById")("tool"));
    assert.deepEqual(pending.toasts().map((x) => x.text), ["Request sent. You'll get an email when Tool is approved."]);
    assert.equal(pending.run("accessFor")(pending.run("appById")("tool")), "requested");
  });

  await t.test("signing out ends signed out even when the command fails", async () => {
    let signedIn = true;
    const page = await open({
      account_status: () => ({ signedIn, email: "e@corvane.example" }),
      sign_out: () => { signedIn = false; throw "account server down"; },
    });
    assert.equal(page.element("key-banner").hidden, true);
    await page.run("signOut()");
    assert.deepEqual(page.toasts().map((x) => x.text), ["account server down", "Signed out"]);
    assert.equal(page.run("state").account.signedIn, false);
    await settle();
    assert.equal(page.element("key-banner").hidden, false, "still signed out after the refresh");
  });
});

test("a refresh asked for by a change runs after the running one instead of joining it", async (t) => {
  // Each change is made while a quiet refresh waits for its catalog, after it has read the account.
  const cases = [
    ["a finished sign-in", async (page, world) => {
      page.run("signIn()");
      await settle();
      world.account = { signedIn: true, email: "ada@corvane.example", all: true };
      world.poll = { status: "ok", email: "ada@corvane.example" };
      await page.clock.advance(1000);
    }, (page) => assert.equal(page.element("key-banner").hidden, true, "signed in on the page too")],
    ["saved settings", async (page, world) => {
      page.element("open-settings").dispatch("click");
      page.element("set-catalog").value = "https://c.corvane.example/mine.json";
      world.catalog = catalogOf([app("mine")]);
      page.element("settings").close("save");
      await settle();
    }, (page) => assert.equal(page.run("state").catalog.apps[0].id, "mine", "the new list shows")],
    ["granted access", async (page, world) => {
      world.account = { signedIn: true, apps: ["a"] };
      await page.run("requestAccess")(page.run("appById")("a"));
    }, (page) => assert.equal(page.run("accessFor")(page.run("appById")("a")), "yes")],
    ["signing out", async (page, world) => {
      world.account = { signedIn: false };
      await page.run("signOut()");
    }, (page) => assert.equal(page.element("key-banner").hidden, false)],
  ];
  for (const [what, change, check] of cases) {
    await t.test(what, async () => {
      const world = { account: { signedIn: true, email: "ada@corvane.example", apps: [] }, catalog: catalogOf([app("a")]), poll: { status: "pending" } };
      const held = [];
      let hold = false;
      const page = loadController({
        answer: answering({
          catalog: null,
          overrides: {
            account_status: () => world.account,
            load_catalog: () => {
              const answer = { catalog: world.catalog, warning: null };
              return hold ? new Promise((resolve) => held.push(() => resolve(answer))) : answer;
            },
            sign_in_start: () => ({ userCode: "A", deviceCode: "d", verifyUrl: "https://x.corvane.example", interval: 1 }),
            sign_in_poll: () => world.poll,
            save_settings: () => null,
            request_access: () => "granted",
            sign_out: () => null,
          },
        }),
      });
      await settle();
      hold = true;
      page.run("refreshAll(true)");
      await settle();
      const reads = page.link.named("account_status").length;
      await change(page, world);
      await settle();
      assert.equal(page.link.named("account_status").length, reads, "nothing new while the running one waits");
      page.run("refreshAfterChange(); refreshAfterChange()");
      hold = false;
      held.shift()();
      await settle();
      assert.equal(page.link.named("account_status").length, reads + 1, "then one more refresh, however often asked");
      assert.equal(page.run("refreshing"), null);
      await page.paint();
      check(page);
    });
  }
});

test("the first screen: placeholders, then the list, then the signal that it is shown", async (t) => {
  await t.test("the signal follows the first refresh's last paint", async () => {
    let release;
    const page = loadController({
      answer: answering({
        catalog: catalogOf([app("a")]),
        overrides: { check_app: () => new Promise((resolve) => { release = resolve; }) },
      }),
    });
    await settle();
    await page.paint();
    assert.deepEqual(page.shows(), { cards: ["a"] }, "the list replaces the placeholders before any status");
    assert.equal(page.cardCalls.at(-1).context.checking, true);
    assert.equal(page.document.documentElement.getAttribute("data-refreshed"), null);
    release({ installed: true });
    await settle();
    assert.equal(page.document.documentElement.getAttribute("data-refreshed"), null, "not before it is drawn");
    await page.paint();
    await page.paint();
    assert.equal(page.document.documentElement.getAttribute("data-refreshed"), "");
    assert.equal(page.cardCalls.at(-1).context.checking, false);
  });

  await t.test("a first list that cannot load says so where the cards would be", async () => {
    const page = await started({ catalog: null, overrides: { load_catalog: () => { throw "Couldn't reach the catalog"; } } });
    await page.paint();
    assert.deepEqual(page.shows(), { empty: "Couldn't load the app list: Couldn't reach the catalog" });
    await page.paint();
    assert.equal(page.document.documentElement.getAttribute("data-refreshed"), "");
  });

  await t.test("a missing context says so too", async () => {
    const page = loadController({ answer: (command) => { if (command === "get_context") throw "no context"; return PENDING; } });
    await settle();
    assert.deepEqual(page.shows(), { empty: "no context" });
  });
});
