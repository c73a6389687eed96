// The page controller: holds the page's state, talks to the native side through the bridge,
// renders the catalog as cards and runs every user action. A plain script that shares the
// document's global scope with ui/components.js, which is loaded first and offers `UI`.
"use strict";

// ---------------------------------------------------------------------------------------------
// Constants

const DEFAULT_STAGES = [
  { id: "pre", label: "Pre-production" },
  { id: "production", label: "Production" },
  { id: "post", label: "Post-production" },
  { id: "luts", label: "LUTs" },
  { id: "audio", label: "Audio" },
];
const CHECK_EVERY_MS = 120000;
const RETURN_AFTER_MS = 30000;
const TOAST_MS = 4500;
const ERROR_TOAST_MS = 9000;
const SIGN_IN_POLL_DEFAULT_S = 3;
const MENU_EDGE = 12;
const MENU_GAP = 6;

// ---------------------------------------------------------------------------------------------
// State

// Maps keyed by entry id have no prototype, so an id such as "constructor" is just an id.
const emptyMap = () => Object.create(null);

const state = {
  ctx: null,
  catalog: null,
  status: emptyMap(),
  busy: emptyMap(),
  notesOpen: emptyMap(),
  filter: "all",
  query: "",
  account: { signedIn: false },
};

let refreshing = null;
let refreshAfter = null;
let lastRefresh = 0;
let toldAbout = null;
let signInRun = 0;

// ---------------------------------------------------------------------------------------------
// Small shared functions

// One home for the helpers the cards use too, so a version or a name reads the same everywhere.
const { esc, fmtV, platformName } = UI;

// The bridge rejects with the command's failure text; our own faults arrive as Error objects.
function errorText(failure) {
  if (typeof failure === "string") return failure;
  if (failure && typeof failure.message === "string") return failure.message;
  return String(failure);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// The bridge

const bridge = typeof window.corvane === "object" && window.corvane ? window.corvane : null;

// Always a promise, even when the bridge throws at once, so every caller can simply await.
function invoke(command, args) {
  const payload = args || {};
  try {
    return Promise.resolve(bridge ? bridge.invoke(command, payload) : mockInvoke(command, payload));
  } catch (failure) {
    return Promise.reject(failure);
  }
}

function listen(name, handler) {
  if (bridge) bridge.event.listen(name, handler);
}

// ---------------------------------------------------------------------------------------------
// Entries: apps, their separately released parts, and what is sent for each

const partEntrySet = new WeakSet();

function hasTagPrefix(component) {
  return typeof component.tagPrefix === "string" && component.tagPrefix !== "";
}

function partEntry(app, component) {
  const part = Object.assign({}, app, {
    id: `${app.id}--${component.id}`,
    name: `${app.name} ${component.label}`,
    partLabel: component.label,
    parentId: app.id,
    tagPrefix: component.tagPrefix,
    repo: component.repo != null ? component.repo : app.repo,
    components: [Object.assign({}, component, { tagPrefix: null, repo: null, detect: null })],
    detect: component.detect != null ? component.detect : null,
    links: [],
    url: null,
    formerIds: (app.formerIds || []).map((former) => `${former}--${component.id}`),
  });
  partEntrySet.add(part);
  return part;
}

function isPart(entry) {
  return partEntrySet.has(entry);
}

function partsOfApp(app) {
  return (app.components || []).filter(hasTagPrefix).map((component) => partEntry(app, component));
}

function mainOf(app) {
  const components = app.components || [];
  if (!components.some(hasTagPrefix)) return app;
  return Object.assign({}, app, { components: components.filter((c) => !hasTagPrefix(c)) });
}

function target(entry) {
  return isPart(entry) ? entry : mainOf(entry);
}

// Derived once per catalog: renders happen on every status and progress report.
let index = null;

function catalogIndex() {
  if (index && index.catalog === state.catalog) return index;
  const apps = (state.catalog && state.catalog.apps) || [];
  const built = { catalog: state.catalog, all: [], parts: new Map(), byId: new Map(), appsById: new Map() };
  for (const app of apps) {
    const parts = partsOfApp(app);
    built.parts.set(app, parts);
    built.all.push(app, ...parts);
    if (!built.appsById.has(app.id)) built.appsById.set(app.id, app);
  }
  for (const entry of built.all) if (!built.byId.has(entry.id)) built.byId.set(entry.id, entry);
  index = built;
  return index;
}

function allEntries() {
  return catalogIndex().all;
}

function partsOf(app) {
  return catalogIndex().parts.get(app) || [];
}

function entryById(id) {
  return catalogIndex().byId.get(id) || null;
}

function appById(id) {
  return catalogIndex().appsById.get(id) || null;
}

function statusOf(id) {
  return state.status[id] || {};
}

// ---------------------------------------------------------------------------------------------
// Access, availability, filtering and ordering

function isAvailable(app) {
  const platforms = app.platforms || [];
  return platforms.length === 0 || platforms.includes(state.ctx && state.ctx.platform);
}

function isDev(app) {
  return app.status === "development";
}

function accessFor(app) {
  if (app.kind === "web" || isDev(app)) return "yes";
  const account = state.account || {};
  if (!account.signedIn) return "signin";
  if (account.offline || account.admin || account.all) return "yes";
  const ids = [app.id].concat(app.formerIds || []);
  const granted = Array.isArray(account.apps) ? account.apps : [];
  if (ids.some((id) => granted.includes(id))) return "yes";
  const requests = account.requests && typeof account.requests === "object" ? account.requests : {};
  const asked = ids.some((id) => {
    if (!Object.prototype.hasOwnProperty.call(requests, id)) return false;
    const value = requests[id];
    return value != null && value !== "";
  });
  return asked ? "requested" : "request";
}

function stagePositions(catalog) {
  const listed = catalog.stages && catalog.stages.length ? catalog.stages : DEFAULT_STAGES;
  const positions = new Map();
  let next = 0;
  for (const stage of listed) {
    if (!positions.has(stage.id)) positions.set(stage.id, next);
    next += 1;
  }
  for (const app of catalog.apps || []) {
    if (!positions.has(app.stage)) positions.set(app.stage, next++);
  }
  return positions;
}

function partHasInstalledUpdate(part) {
  const st = statusOf(part.id);
  return Boolean(st.updateAvailable && st.installed);
}

function passesFilter(app) {
  if (state.filter === "installed") return Boolean(statusOf(app.id).installed);
  if (state.filter === "updates") {
    return Boolean(statusOf(app.id).updateAvailable) || partsOf(app).some(partHasInstalledUpdate);
  }
  return true;
}

function matchesQuery(app, needle) {
  if (!needle) return true;
  return [app.name, app.tagline, app.author, app.note].some(
    (field) => field != null && String(field).toLowerCase().includes(needle));
}

function visibleApps() {
  const catalog = state.catalog;
  const positions = stagePositions(catalog);
  const needle = state.query.trim().toLowerCase();
  const shown = (catalog.apps || [])
    .filter((app) => passesFilter(app) && matchesQuery(app, needle))
    .map((app, at) => ({
      app,
      at,
      keys: [positions.get(app.stage), app.order == null ? 0 : app.order, isDev(app) ? 1 : 0, isAvailable(app) ? 0 : 1],
    }));
  shown.sort((a, b) => {
    for (let k = 0; k < a.keys.length; k++) {
      if (a.keys[k] !== b.keys[k]) return a.keys[k] - b.keys[k];
    }
    return a.at - b.at;
  });
  return shown.map((item) => item.app);
}

function updateCount() {
  let count = 0;
  for (const id in state.status) {
    const st = state.status[id];
    if (st && st.updateAvailable && st.installed) count += 1;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Rendering

function cardContext(app) {
  const context = {
    access: accessFor(app),
    platform: state.ctx && state.ctx.platform,
    available: isAvailable(app),
    dev: isDev(app),
    notesOpen: Boolean(state.notesOpen[app.id]),
    // Until its first status arrives, the card holds placeholders where the facts will go.
    checking: !(app.id in state.status),
    parts: partsOf(app).map((part) => {
      const row = { entry: part, st: statusOf(part.id) };
      if (state.busy[part.id]) row.busy = state.busy[part.id];
      return row;
    }),
    partNotes: state.notesOpen,
    platformName,
    fmtV,
  };
  if (state.busy[app.id]) context.busy = state.busy[app.id];
  return context;
}

// Cards are drawn at most once per animation frame, and a card is replaced only when its markup
// changed: a status, a refresh or a toggle on one card never swaps out the button that the user
// is pressing on another. Progress changes the busy card in place (see paintBusy).
const view = {
  frame: 0, // the requested animation frame, 0 when none
  everything: true, // every shown card is to be rebuilt and compared
  stale: new Set(), // ids of the apps whose cards are to be rebuilt
  cards: new Map(), // card key -> { markup, element } of the cards drawn
  grid: null, // the grid while cards are shown
  empty: null, // the empty text while it is shown
  painted: [], // what waits for the next paint
};

// Marks one entry's card (a part's is its app's) or, without an id, every card for the next frame.
function render(entryId) {
  if (entryId === undefined) {
    view.everything = true;
  } else {
    const entry = entryById(entryId);
    view.stale.add(entry && isPart(entry) ? entry.parentId : entryId);
  }
  if (!view.frame) view.frame = requestAnimationFrame(paint);
}

// Runs `done` in the next animation frame, right after whatever is pending has been painted.
function afterPaint(done) {
  view.painted.push(done);
  if (!view.frame) view.frame = requestAnimationFrame(paint);
}

function paint() {
  view.frame = 0;
  if (state.catalog) paintLibrary();
  for (const done of view.painted.splice(0)) done();
}

function emptyText() {
  const query = state.query.trim();
  return query ? `No apps match "${query}".` : "No apps match this filter.";
}

function showSection(content) {
  const section = document.createElement("section");
  section.className = "section";
  section.appendChild(content);
  els.library.replaceChildren(section);
}

function showEmpty(text = emptyText()) {
  if (view.empty === text) return;
  const empty = document.createElement("div");
  empty.className = "section__empty";
  empty.textContent = text;
  showSection(empty);
  view.empty = text;
  view.grid = null;
  view.cards.clear();
}

function gridElement() {
  if (!view.grid) {
    view.grid = document.createElement("div");
    view.grid.className = "app-grid";
    showSection(view.grid);
    view.empty = null;
    view.cards.clear();
  }
  return view.grid;
}

// One element per markup, all parsed at once: a first render of a long catalog stays one parse.
function elementsOf(markups) {
  const template = document.createElement("template");
  template.innerHTML = markups.join("");
  return Array.from(template.content.children);
}

function paintLibrary() {
  const count = updateCount();
  els.updateCount.hidden = count === 0;
  els.updateCount.textContent = count === 0 ? "" : String(count);

  const apps = visibleApps();
  if (apps.length === 0) {
    showEmpty();
    view.everything = false;
    view.stale.clear();
    return;
  }
  const grid = gridElement();
  // A catalog may list an id twice; each copy keeps a card of its own.
  const seen = new Map();
  const shown = apps.map((app) => {
    const n = (seen.get(app.id) || 0) + 1;
    seen.set(app.id, n);
    return { app, key: n === 1 ? app.id : `${app.id}\u0000${n}` };
  });
  const fresh = [];
  for (const { app, key } of shown) {
    const drawn = view.cards.get(key);
    if (drawn && !view.everything && !view.stale.has(app.id)) continue;
    const markup = UI.AppCard(app, statusOf(app.id), cardContext(app));
    if (drawn && drawn.markup === markup) continue;
    fresh.push({ key, markup, old: drawn && drawn.element });
  }
  const keys = new Set(shown.map((item) => item.key));
  for (const key of view.cards.keys()) {
    if (!keys.has(key)) view.cards.delete(key);
  }
  view.everything = false;
  view.stale.clear();

  elementsOf(fresh.map((card) => card.markup)).forEach((element, at) => {
    const { key, markup, old } = fresh[at];
    if (old && old.parentNode === grid) old.replaceWith(element);
    view.cards.set(key, { markup, element });
  });
  // Cards already in their place are left alone; only moved, new and hidden ones are touched.
  let at = grid.firstElementChild;
  for (const { key } of shown) {
    const element = view.cards.get(key).element;
    if (element === at) at = at.nextElementSibling;
    else grid.insertBefore(element, at);
  }
  while (at) {
    const next = at.nextElementSibling;
    at.remove();
    at = next;
  }
}

// The progress of a busy entry, written into its card as it stands: bar, notice, button label,
// or a part's row text. A card not drawn yet picks the record up when it is.
function paintBusy(entry) {
  const busy = state.busy[entry.id];
  const owner = isPart(entry) ? entry.parentId : entry.id;
  const drawn = view.cards.get(owner);
  if (!busy || !drawn) return;
  // The drawn card no longer matches its markup; the next rebuild must replace it.
  drawn.markup = null;
  const partId = isPart(entry) ? entry.id : null;
  for (const element of drawn.element.querySelectorAll("[data-busy]")) {
    if (element.getAttribute("data-part") !== partId) continue;
    switch (element.getAttribute("data-busy")) {
      case "part":
        element.textContent = UI.partBusy(busy);
        break;
      case "notice":
        element.textContent = UI.busyNotice(busy);
        break;
      case "button":
        element.textContent = UI.busyButton(busy);
        break;
      case "bar":
        element.classList.toggle("progress--indeterminate", busy.pct == null);
        element.firstElementChild.style.width = `${UI.progressWidth(busy)}%`;
        break;
      default:
        break;
    }
  }
}

// Until the app list arrives, card shapes hold the grid's place.
const PLACEHOLDER_CARDS = 6;

function showPlaceholders() {
  const grid = document.createElement("div");
  grid.className = "app-grid";
  for (const element of elementsOf(new Array(PLACEHOLDER_CARDS).fill(UI.PlaceholderCard()))) grid.appendChild(element);
  showSection(grid);
}

// ---------------------------------------------------------------------------------------------
// Refresh

function refreshAll(quiet = false) {
  if (refreshing) return refreshing;
  refreshing = runRefresh(quiet);
  return refreshing;
}

// After a change the page made itself (signed in or out, settings saved, access granted), the
// refresh must read the world as it is now: a running refresh may have read it before the change,
// so this one runs after it instead of joining it. Several such asks share the one that waits.
function refreshAfterChange() {
  if (!refreshing) return refreshAll();
  if (!refreshAfter) {
    refreshAfter = refreshing.then(() => {
      refreshAfter = null;
      return refreshAll();
    });
  }
  return refreshAfter;
}

async function runRefresh(quiet) {
  if (!quiet) els.refresh.classList.add("is-spinning");
  try {
    try {
      state.account = await invoke("account_status");
    } catch (failure) {
      // The last known account stays; the statuses below still come in.
    }
    updateKeyBanner();

    let loaded;
    try {
      loaded = await invoke("load_catalog");
    } catch (failure) {
      const text = `Couldn't load the app list: ${errorText(failure)}`;
      if (!quiet) toast(text, "error");
      // With no list at all, say so where the cards would be rather than keep placeholders.
      if (!state.catalog) showEmpty(text);
      return;
    }
    state.catalog = loaded.catalog;
    els.catalogWarning.textContent = loaded.warning || "";
    els.catalogWarning.hidden = !loaded.warning;
    render();

    await Promise.all(allEntries().map(refreshStatus));
    announceUpdates();
    checkSuite(false);
  } finally {
    lastRefresh = Date.now();
    els.refresh.classList.remove("is-spinning");
    refreshing = null;
  }
}

async function refreshStatus(entry) {
  let status;
  try {
    status = await invoke("check_app", { entry: target(entry) });
  } catch (failure) {
    status = { error: errorText(failure) };
  }
  state.status[entry.id] = status || {};
  render(entry.id);
}

function refreshOnReturn() {
  if (document.visibilityState !== "visible") return;
  if (Date.now() - lastRefresh > RETURN_AFTER_MS) refreshAll(true);
}

function announceUpdates() {
  const candidates = [];
  for (const entry of allEntries()) {
    const st = statusOf(entry.id);
    if (!st.updateAvailable || (isPart(entry) && !st.installed)) continue;
    candidates.push({ key: `${entry.id}@${st.latestVersion}`, name: entry.name, version: st.latestVersion });
  }
  if (toldAbout === null) {
    toldAbout = new Set(candidates.map((c) => c.key));
    return;
  }
  const fresh = [];
  for (const candidate of candidates) {
    if (toldAbout.has(candidate.key)) continue;
    toldAbout.add(candidate.key);
    fresh.push(candidate);
  }
  if (fresh.length === 1) {
    toast(`Update available: ${fresh[0].name} ${fmtV(fresh[0].version)}`);
  } else if (fresh.length > 1) {
    toast(`${fresh.length} updates available: ${fresh.map((c) => c.name).join(", ")}`);
  }
}

// ---------------------------------------------------------------------------------------------
// Card actions

function onLibraryClick(event) {
  const button = event.target.closest("[data-act]");
  if (!button) return;
  const card = button.closest(".app-card");
  const partId = button.getAttribute("data-part");
  let entry = null;
  if (partId) entry = entryById(partId);
  else if (card) entry = appById(card.getAttribute("data-id"));
  if (entry) act(button.getAttribute("data-act"), entry, button);
}

function act(action, entry, button) {
  switch (action) {
    case "signin":
      return signIn();
    case "request":
      return requestAccess(entry);
    case "notes":
      state.notesOpen[entry.id] = !state.notesOpen[entry.id];
      return render(entry.id);
    case "reveal":
      return findMenu(entry, button);
    case "link":
      return invoke("open_url", { url: button.getAttribute("data-url") }).catch(showFailure);
    case "open":
      return invoke("open_app", { entry: target(entry) }).catch(showFailure);
    case "uninstall":
      return remove(entry);
    // A busy entry's own buttons are gone from its card, but a part's row and its app's card can
    // both start it: one running action per entry, or two would write the same files at once.
    case "install":
      return state.busy[entry.id] ? undefined : install(entry);
    case "download":
      return state.busy[entry.id] ? undefined : download(entry);
    default:
      return undefined;
  }
}

function showFailure(failure) {
  toast(errorText(failure), "error");
}

function markBusy(entry) {
  state.busy[entry.id] = { phase: "download", label: "", pct: null };
  render(entry.id);
}

async function finishBusy(entry) {
  delete state.busy[entry.id];
  await refreshStatus(entry);
}

async function install(entry) {
  markBusy(entry);
  const firstInstall = !statusOf(entry.id).installed;
  try {
    const version = await invoke("install_app", { entry: target(entry) });
    toast(`${entry.name} ${fmtV(version)} installed`);
    if (firstInstall && !isPart(entry)) {
      const pending = partsOf(entry).filter((part) => {
        const st = statusOf(part.id);
        return !st.installed && Boolean(st.latestVersion);
      });
      // A part the user started by hand meanwhile is left to that run.
      for (const part of pending) if (!state.busy[part.id]) await install(part);
    }
  } catch (failure) {
    toast(`${entry.name}: ${errorText(failure)}`, "error");
  } finally {
    await finishBusy(entry);
  }
}

async function download(entry) {
  markBusy(entry);
  try {
    const saved = await invoke("download_installers", { entry: target(entry) });
    const count = Array.isArray(saved) ? saved.length : 0;
    toast(`Saved ${count} ${count === 1 ? "file" : "files"} to Downloads › Corvane › ${entry.name}`);
  } catch (failure) {
    toast(`${entry.name}: ${errorText(failure)}`, "error");
  } finally {
    await finishBusy(entry);
  }
}

async function remove(entry) {
  if (!window.confirm(`Remove ${entry.name} from this computer?`)) return;
  const entries = [entry];
  if (!isPart(entry)) {
    for (const part of partsOf(entry)) {
      const st = statusOf(part.id);
      if (st.installed && st.managed) entries.push(part);
    }
  }
  for (const each of entries) {
    try {
      const message = await invoke("uninstall_app", { entry: target(each) });
      if (each === entry && message != null && message !== "") toast(String(message));
    } catch (failure) {
      showFailure(failure);
    }
    await refreshStatus(each);
  }
}

async function findMenu(entry, anchor) {
  closeMenu();
  let places;
  try {
    places = await invoke("find_places", { entry: target(entry) });
  } catch (failure) {
    showFailure(failure);
    return;
  }
  places = Array.isArray(places) ? places : [];
  if (places.length === 0) {
    toast(`Couldn't find ${entry.name} on this computer`, "error");
    return;
  }
  if (places.length === 1) {
    openPlace(entry, places[0]);
    return;
  }
  const title = statusOf(entry.id).installed ? `${entry.name} is installed in` : `${entry.name} will install to`;
  const menu = buildMenu(
    `<div class="menu__title">${esc(title)}</div>`,
    places.map((place) => ({ label: place.label, title: place.path, run: () => openPlace(entry, place) })));
  showMenu(menu, (box) => placeBelowOrAbove(anchor.getBoundingClientRect(), box));
}

function openPlace(entry, place) {
  return invoke("open_place", { entry: target(entry), path: place.path }).catch(showFailure);
}

async function requestAccess(app) {
  try {
    const answer = await invoke("request_access", { appId: app.id, note: null });
    if (answer === "granted") {
      toast(`You already have ${app.name}`);
      refreshAfterChange();
      return;
    }
    const account = state.account || (state.account = { signedIn: false });
    if (!account.requests || typeof account.requests !== "object") account.requests = {};
    account.requests[app.id] = "pending";
    toast(`Request sent. You'll get an email when ${app.name} is approved.`);
    render();
  } catch (failure) {
    showFailure(failure);
  }
}

function onProgress(event) {
  const payload = event && event.payload;
  if (!payload || !state.busy[payload.appId] || payload.phase === "done") return;
  const total = Number(payload.total) || 0;
  state.busy[payload.appId] = {
    phase: payload.phase,
    label: payload.label,
    pct: total !== 0 ? Math.min(100, Math.round((Number(payload.received) / total) * 100)) : null,
  };
  const entry = entryById(payload.appId);
  if (entry) paintBusy(entry);
}

// ---------------------------------------------------------------------------------------------
// Menus

let openMenuEl = null;

function closeMenu() {
  if (!openMenuEl) return;
  openMenuEl.remove();
  openMenuEl = null;
}

function buildMenu(headMarkup, items) {
  const menu = document.createElement("div");
  menu.className = "glass menu";
  menu.setAttribute("role", "menu");
  menu.innerHTML = headMarkup + items.map((item, at) =>
    `<button type="button" class="menu__item" role="menuitem" data-item="${at}"` +
    `${item.title != null ? ` title="${esc(item.title)}"` : ""}>${esc(item.label)}</button>`).join("");
  menu.addEventListener("click", (event) => {
    const button = event.target.closest(".menu__item");
    if (!button) return;
    closeMenu();
    items[Number(button.getAttribute("data-item"))].run();
  });
  return menu;
}

// The menu is measured in place before it is positioned, so its size is its real one.
function showMenu(menu, place) {
  closeMenu();
  menu.style.left = "0px";
  menu.style.top = "0px";
  document.body.appendChild(menu);
  openMenuEl = menu;
  const box = menu.getBoundingClientRect();
  const at = place({ width: box.width, height: box.height });
  menu.style.left = `${at.left}px`;
  menu.style.top = `${at.top}px`;
}

function placeBelowOrAbove(anchor, box) {
  const maxLeft = window.innerWidth - box.width - MENU_EDGE;
  const left = Math.max(MENU_EDGE, Math.min(anchor.left, maxLeft));
  const below = anchor.bottom + MENU_GAP;
  const top = below + box.height <= window.innerHeight ? below : anchor.top - MENU_GAP - box.height;
  return { left, top };
}

function placeRightAligned(anchor, box) {
  return { left: Math.max(MENU_EDGE, anchor.right - box.width), top: anchor.bottom + MENU_GAP };
}

function onDocumentMouseDown(event) {
  if (!openMenuEl) return;
  const inside = event.target.closest && event.target.closest('.menu, [data-act="reveal"], #open-account');
  if (!inside) closeMenu();
}

function accountMenu(event) {
  event.stopPropagation();
  closeMenu();
  const account = state.account || {};
  let head;
  const items = [];
  if (account.signedIn) {
    head = `Signed in as<strong>${esc(account.email || "")}</strong>${account.offline ? "Offline" : ""}`;
    items.push({ label: "Your account", run: () => openAccountPage(null) });
    if (account.admin) items.push({ label: "Approve requests", run: () => openAccountPage("admin") });
    items.push({ label: "Settings", run: openSettings });
    items.push({ label: "Sign out", run: signOut });
  } else {
    head = "Not signed in<strong>Sign in to install apps</strong>";
    items.push({ label: "Sign in", run: signIn });
    items.push({ label: "Settings", run: openSettings });
  }
  const menu = buildMenu(`<div class="menu__head">${head}</div>`, items);
  showMenu(menu, (box) => placeRightAligned(els.openAccount.getBoundingClientRect(), box));
}

function openAccountPage(page) {
  return invoke("open_account_page", { page }).catch(showFailure);
}

async function signOut() {
  try {
    await invoke("sign_out");
  } catch (failure) {
    showFailure(failure);
  }
  state.account = { signedIn: false };
  updateKeyBanner();
  render();
  toast("Signed out");
  refreshAfterChange();
}

// ---------------------------------------------------------------------------------------------
// Toasts

function toast(text, kind) {
  const element = document.createElement("div");
  element.className = kind === "error" ? "glass toast toast--error" : "glass toast";
  element.textContent = text;
  els.toasts.appendChild(element);
  setTimeout(() => element.remove(), kind === "error" ? ERROR_TOAST_MS : TOAST_MS);
}

// ---------------------------------------------------------------------------------------------
// Settings dialog and the launcher's own update

// Enter in the address field means Save: the form's first button, and so its default, is Cancel.
function onSettingsKey(event) {
  if (event.key !== "Enter") return;
  event.preventDefault();
  els.settings.close("save");
}

function openSettings() {
  const settings = (state.ctx && state.ctx.settings) || {};
  els.setCatalog.value = settings.catalogUrl || "";
  els.setCatalog.placeholder = (state.ctx && state.ctx.defaultCatalogUrl) || "";
  // Escape closes a dialog without touching its value, so a stale "save" must not linger.
  els.settings.returnValue = "";
  if (!els.settings.open) els.settings.showModal();
}

async function onSettingsClose() {
  if (els.settings.returnValue !== "save") return;
  const text = els.setCatalog.value.trim();
  const settings = { catalogUrl: text === "" ? null : text };
  try {
    await invoke("save_settings", { settings });
  } catch (failure) {
    showFailure(failure);
    return;
  }
  if (state.ctx) state.ctx.settings = settings;
  updateKeyBanner();
  toast("Settings saved");
  refreshAfterChange();
}

async function checkSuite(manual) {
  let update;
  try {
    update = await invoke("check_suite_update");
  } catch (failure) {
    if (manual) toast(`Couldn't check for a launcher update: ${errorText(failure)}`, "error");
    return;
  }
  if (!update) {
    if (manual) toast("The launcher is up to date");
    return;
  }
  const notes = typeof update.notes === "string" ? update.notes.trim() : "";
  els.suiteBannerText.textContent = `Corvane ${update.version} is available.`;
  els.suiteNotes.textContent = notes;
  els.suiteNotesBtn.hidden = notes === "";
  if (notes === "") els.suiteNotes.hidden = true;
  syncSuiteNotesLabel();
  els.suiteBanner.hidden = false;
}

function syncSuiteNotesLabel() {
  els.suiteNotesBtn.textContent = els.suiteNotes.hidden ? "What's new" : "Hide notes";
}

function toggleSuiteNotes() {
  els.suiteNotes.hidden = !els.suiteNotes.hidden;
  syncSuiteNotesLabel();
}

async function installSuiteUpdate() {
  els.suiteBannerBtn.disabled = true;
  els.suiteBannerBtn.textContent = "Updating…";
  try {
    await invoke("install_suite_update");
  } catch (failure) {
    showFailure(failure);
    els.suiteBannerBtn.disabled = false;
    els.suiteBannerBtn.textContent = "Update & restart";
  }
}

// ---------------------------------------------------------------------------------------------
// Search

function openSearch() {
  els.search.hidden = false;
  els.searchBtn.hidden = true;
  els.searchInput.focus();
}

function closeSearch() {
  if (els.search.hidden) return;
  state.query = "";
  els.searchInput.value = "";
  els.search.hidden = true;
  els.searchBtn.hidden = false;
  render();
}

function onSearchInput() {
  state.query = els.searchInput.value;
  render();
}

function onSearchKey(event) {
  if (event.key !== "Escape") return;
  event.preventDefault();
  closeSearch();
}

function onSearchBlur() {
  if (els.searchInput.value.trim() === "") closeSearch();
}

function onDocumentKey(event) {
  if ((event.metaKey || event.ctrlKey) && !event.altKey && (event.key === "f" || event.key === "F")) {
    event.preventDefault();
    openSearch();
  } else if (event.key === "Escape") {
    closeMenu();
  }
}

// ---------------------------------------------------------------------------------------------
// Account and sign-in

function updateKeyBanner() {
  els.keyBanner.hidden = Boolean(state.account && state.account.signedIn === true);
}

async function signIn() {
  closeMenu();
  const run = ++signInRun;
  let started;
  try {
    started = await invoke("sign_in_start");
  } catch (failure) {
    toast(`Couldn't start signing in: ${errorText(failure)}`, "error");
    return;
  }
  if (run !== signInRun) return;
  els.signinCode.textContent = started.userCode;
  els.signinCode.classList.remove("signin-code--expired");
  els.signinHint.textContent = "Waiting for you to finish in the browser…";
  els.signinReopen.textContent = "Open the browser again";
  els.signinReopen.onclick = () => invoke("open_url", { url: started.verifyUrl }).catch(showFailure);
  if (!els.signin.open) els.signin.showModal();

  const interval = Number(started.interval) > 0 ? Number(started.interval) : SIGN_IN_POLL_DEFAULT_S;
  for (;;) {
    await sleep(interval * 1000);
    if (!els.signin.open || run !== signInRun) return;
    let answer;
    try {
      answer = await invoke("sign_in_poll", { deviceCode: started.deviceCode });
    } catch (failure) {
      continue;
    }
    const status = answer && answer.status;
    if (status === "ok") {
      if (els.signin.open) els.signin.close();
      toast(`Signed in as ${answer.email || ""}`);
      refreshAfterChange();
      return;
    }
    if (run !== signInRun) return;
    if (status === "expired") {
      // The code is dead and its page with it: offer a fresh attempt right here.
      els.signinCode.classList.add("signin-code--expired");
      els.signinHint.textContent = "This sign-in expired. Try again for a new code.";
      els.signinReopen.textContent = "Try again";
      els.signinReopen.onclick = signIn;
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Sample mode: the page opened in an ordinary browser answers from sample data

const SAMPLE_DELAY_MS = 600;

const sampleQuery = new URLSearchParams((window.location && window.location.search) || "");
const samplePlatform = sampleQuery.get("platform") || "mac";

function sampleAccount() {
  const which = sampleQuery.get("account");
  if (which === null || which === "admin") {
    return { signedIn: true, email: "ada@corvane.example", admin: true, all: true, apps: [], requests: {} };
  }
  if (which === "user") {
    return {
      signedIn: true, email: "sam@corvane.example", admin: false, all: false,
      apps: ["scriptline"], requests: { rigmaster: "pending" },
    };
  }
  return { signedIn: false };
}

const SAMPLE_STATUSES = {
  scriptline: {
    installed: true, managed: true, installedVersion: "2.3.0", latestVersion: "2.4.0", updateAvailable: true,
    releaseNotes: "Scene numbers follow the script's revision colours.\nFaster import of long screenplays.",
  },
  framewise: { latestVersion: "0.9.2", releaseNotes: "Lens presets for anamorphic primes." },
  slatecraft: { latestVersion: "1.0.0" },
  gradebench: {
    installed: true, managed: true, installedVersion: "1.6.0", latestVersion: "1.6.0",
    releaseNotes: "New macro for matching skin tones between shots.",
  },
  "gradebench--fuses": {
    installed: true, managed: true, installedVersion: "0.9.0", latestVersion: "1.0.0", updateAvailable: true,
    releaseNotes: "Glow fuse renders twice as fast.",
  },
  "gradebench--titles": { latestVersion: "1.2.0" },
  halation: { installed: true, managed: false, installedVersion: "unknown", latestVersion: "2.1.0" },
  rigmaster: { latestVersion: "1.0.2" },
  "swift-cuts": { latestVersion: "3.2.0", requiresMissing: ["DaVinci Resolve"] },
  "emulsion-luts": { latestVersion: "1.1.0" },
  roomtone: { installed: true, managed: true, installedVersion: "3.1.0", latestVersion: "3.1.0" },
  "morvith-foley": { latestVersion: "1.4.0" },
  "morvith-grain": { error: "Couldn't reach GitHub" },
  "morvith-scout": { latestVersion: "2.0.0", releaseNotes: "Sun path for the southern hemisphere." },
  "pack-lut-nightfall": { latestVersion: "1.0.0" },
};

function sampleStatus(entry) {
  const platforms = (entry && entry.platforms) || [];
  const base = {
    available: platforms.length === 0 || platforms.includes(samplePlatform),
    installed: false, installedVersion: null, managed: false, latestVersion: null, releaseNotes: null,
    publishedAt: null, updateAvailable: false, missingAssets: [], requiresMissing: [], error: null,
  };
  const overlay = entry && Object.prototype.hasOwnProperty.call(SAMPLE_STATUSES, entry.id) ? SAMPLE_STATUSES[entry.id] : {};
  return Object.assign(base, overlay);
}

async function sampleCatalog() {
  const fetchJson = async (path) => {
    const answer = await fetch(path);
    if (!answer.ok) throw new Error(`${path}: ${answer.status}`);
    return answer.json();
  };
  const [first, second] = await Promise.all([
    fetchJson("../catalog/catalog.json"), fetchJson("../catalog/morvith-catalog.json")]);
  const ids = new Set(first.apps.map((app) => app.id));
  for (const app of second.apps || []) {
    if (!ids.has(app.id)) {
      ids.add(app.id);
      first.apps.push(app);
    }
  }
  const name = "Nightfall";
  const slug = "nightfall";
  first.apps.push({
    id: `pack-lut-${slug}`, formerIds: [], name, author: "", stage: "luts", status: null, note: null,
    tagline: "Cool blue night looks for day-for-night shots.", accent: "#C9A227", platforms: [],
    kind: "installable", url: null, repo: "Corvane/corvane", requires: ["DaVinci Resolve"],
    components: [{
      id: "pack", label: "LUTs", type: "files", assets: { any: "(?i)\\.zip$" }, appName: null,
      silentArgs: {}, launch: {}, map: [{ from: "LUT", to: "resolve_lut", subdir: `Corvane/${name}` }], download: {},
    }],
    tagPrefix: `lut-${slug}-v`, order: null, detect: null, links: [],
  });
  return { catalog: first, source: "bundled", warning: null };
}

function mockInvoke(command, args) {
  switch (command) {
    case "account_status":
      return Promise.resolve(sampleAccount());
    case "sign_in_start":
      return Promise.resolve({
        userCode: "CRVN-4821", deviceCode: "sample-device-code",
        verifyUrl: "https://account.corvane.example/device", interval: 1,
      });
    case "sign_in_poll":
      return Promise.resolve({ status: "pending" });
    case "request_access":
      return Promise.resolve("pending");
    case "get_context":
      return Promise.resolve({
        platform: samplePlatform, version: "0.1.0", settings: {},
        defaultCatalogUrl: "https://catalog.corvane.example/catalog.json",
      });
    case "check_app":
      return Promise.resolve(sampleStatus(args.entry));
    case "load_catalog":
      return sampleCatalog();
    default:
      return sleep(SAMPLE_DELAY_MS).then(() => {
        if (command === "check_suite_update") return null;
        if (command === "find_places") {
          return [
            { label: "Applications", path: "/Applications/Corvane", reveal: false },
            { label: "Application Support", path: "~/Library/Application Support/Corvane", reveal: false },
            { label: "DaVinci Resolve Scripts", path: "~/Library/Application Support/Blackmagic Design/DaVinci Resolve/Fusion/Scripts", reveal: false },
          ];
        }
        if (command === "download_installers") return ["~/Downloads/Corvane/Sample/sample-installer.dmg"];
        return "0.0.0";
      });
  }
}

// ---------------------------------------------------------------------------------------------
// Start

const els = {
  library: document.getElementById("library"),
  toasts: document.getElementById("toasts"),
  updateCount: document.getElementById("update-count"),
  refresh: document.getElementById("refresh"),
  search: document.getElementById("search"),
  searchInput: document.getElementById("search-input"),
  searchBtn: document.getElementById("search-btn"),
  openSettings: document.getElementById("open-settings"),
  openAccount: document.getElementById("open-account"),
  suiteBanner: document.getElementById("suite-banner"),
  suiteBannerText: document.getElementById("suite-banner-text"),
  suiteBannerBtn: document.getElementById("suite-banner-btn"),
  suiteNotes: document.getElementById("suite-notes"),
  suiteNotesBtn: document.getElementById("suite-notes-btn"),
  keyBanner: document.getElementById("key-banner"),
  keyBannerBtn: document.getElementById("key-banner-btn"),
  catalogWarning: document.getElementById("catalog-warning"),
  settings: document.getElementById("settings"),
  setCatalog: document.getElementById("set-catalog"),
  suiteVersion: document.getElementById("suite-version"),
  platformLabel: document.getElementById("platform-label"),
  checkSuite: document.getElementById("check-suite"),
  signin: document.getElementById("signin"),
  signinCode: document.getElementById("signin-code"),
  signinHint: document.getElementById("signin-hint"),
  signinReopen: document.getElementById("signin-reopen"),
};

function onFilterClick(event) {
  const chosen = event.currentTarget;
  for (const button of document.querySelectorAll(".segmented__item")) {
    button.setAttribute("aria-pressed", button === chosen ? "true" : "false");
  }
  state.filter = chosen.getAttribute("data-filter");
  render();
}

function wire() {
  els.library.addEventListener("click", onLibraryClick);
  for (const button of document.querySelectorAll(".segmented__item")) button.addEventListener("click", onFilterClick);
  els.refresh.addEventListener("click", () => refreshAll());
  els.searchBtn.addEventListener("click", openSearch);
  els.searchInput.addEventListener("input", onSearchInput);
  els.searchInput.addEventListener("keydown", onSearchKey);
  els.searchInput.addEventListener("blur", onSearchBlur);
  els.openSettings.addEventListener("click", openSettings);
  els.settings.addEventListener("close", onSettingsClose);
  els.setCatalog.addEventListener("keydown", onSettingsKey);
  els.checkSuite.addEventListener("click", () => checkSuite(true));
  els.openAccount.addEventListener("click", accountMenu);
  els.keyBannerBtn.addEventListener("click", signIn);
  els.suiteNotesBtn.addEventListener("click", toggleSuiteNotes);
  els.suiteBannerBtn.addEventListener("click", installSuiteUpdate);
  document.addEventListener("keydown", onDocumentKey);
  document.addEventListener("mousedown", onDocumentMouseDown);
  document.addEventListener("scroll", closeMenu, true);
}

// Tells whoever watches the page (the window's start-up report, screenshots, tests) that the
// first refresh has ended and its outcome is on screen: the frame after the one that drew it.
function markFirstRefreshShown() {
  afterPaint(() => requestAnimationFrame(() => document.documentElement.setAttribute("data-refreshed", "")));
}

async function start() {
  listen("progress", onProgress);
  // The page's shape shows at once, before any answer: the banner for the account known so far
  // (signed out) and card placeholders where the app list will be.
  updateKeyBanner();
  showPlaceholders();
  try {
    state.ctx = await invoke("get_context");
  } catch (failure) {
    // Without the context there is nothing to show; say why instead of a silent empty window.
    showFailure(failure);
    showEmpty(errorText(failure));
    return;
  }
  wire();
  els.suiteVersion.textContent = state.ctx.version;
  els.platformLabel.textContent = platformName(state.ctx.platform);
  updateKeyBanner();
  try {
    await refreshAll();
  } catch (failure) {
    // A fault in one refresh must not stop the timer that brings the next one.
  }
  markFirstRefreshShown();
  setInterval(() => refreshAll(true), CHECK_EVERY_MS);
  window.addEventListener("focus", refreshOnReturn);
  document.addEventListener("visibilitychange", refreshOnReturn);
}

start();
