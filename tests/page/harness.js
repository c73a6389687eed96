// Loads the real page/main.js into a fresh vm context with just enough of a document, a window,
// timers and a scriptable bridge for the controller to run outside a browser.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const MAIN_JS = path.join(__dirname, "..", "..", "page", "main.js");
const COMPONENTS_JS = path.join(__dirname, "..", "..", "page", "ui", "components.js");
const source = fs.readFileSync(MAIN_JS, "utf8");
const components = fs.readFileSync(COMPONENTS_JS, "utf8");

class FakeElement {
  constructor(tag, id) {
    this.tagName = tag;
    this.id = id || "";
    this.hidden = false;
    this.textContent = "";
    this.innerHTML = "";
    this.value = "";
    this.placeholder = "";
    this.disabled = false;
    this.open = false;
    this.returnValue = "";
    this.className = "";
    this.style = {};
    this.attributes = new Map();
    this.listeners = new Map();
    this.children = [];
    this.parentNode = null;
    const classes = new Set();
    this.classList = {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, on) => ((on === undefined ? !classes.has(c) : on) ? classes.add(c) : classes.delete(c)),
    };
  }
  // Enough of a tree for the library's painter: cards are moved, replaced and removed.
  get firstElementChild() { return this.children[0] || null; }
  get nextElementSibling() {
    const siblings = this.parentNode ? this.parentNode.children : [];
    return siblings[siblings.indexOf(this) + 1] || null;
  }
  insertBefore(child, before) {
    child.remove();
    const at = before ? this.children.indexOf(before) : -1;
    if (at < 0) this.children.push(child); else this.children.splice(at, 0, child);
    child.parentNode = this;
    return child;
  }
  replaceWith(other) {
    const parent = this.parentNode;
    if (!parent) return;
    other.remove();
    parent.children[parent.children.indexOf(this)] = other;
    other.parentNode = parent;
    this.parentNode = null;
  }
  replaceChildren(...children) {
    for (const child of this.children) child.parentNode = null;
    this.children = [];
    for (const child of children) this.appendChild(child);
  }
  querySelectorAll() { return []; }
  addEventListener(type, handler) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(handler);
  }
  dispatch(type, event = {}) {
    for (const handler of this.listeners.get(type) || []) handler({ currentTarget: this, target: this, ...event });
  }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  appendChild(child) { child.remove(); this.children.push(child); child.parentNode = this; return child; }
  remove() {
    if (!this.parentNode) return;
    this.parentNode.children = this.parentNode.children.filter((c) => c !== this);
    this.parentNode = null;
  }
  closest() { return null; }
  focus() {}
  showModal() { this.open = true; }
  close(value) {
    this.open = false;
    if (value !== undefined) this.returnValue = value;
    this.dispatch("close");
  }
  getBoundingClientRect() { return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 }; }
}

// A template parses the markup of whole cards: one element per top-level article, keeping its
// markup and its data-id.
class FakeTemplate extends FakeElement {
  constructor() {
    super("template");
    this.content = new FakeElement("fragment");
  }
  set innerHTML(markup) {
    if (!this.content) return; // the element's own constructor clears it before there is content
    this.content.replaceChildren();
    for (const m of String(markup).matchAll(/<article([^>]*)>([\s\S]*?)<\/article>/g)) {
      const card = new FakeElement("article");
      const id = /data-id="([^"]*)"/.exec(m[1]);
      if (id) card.setAttribute("data-id", id[1]);
      const cls = /class="([^"]*)"/.exec(m[1]);
      if (cls) card.className = cls[1];
      card.outerHTML = m[0];
      this.content.appendChild(card);
    }
  }
  get innerHTML() { return ""; }
}

// What the library shows: the ids of its cards in order, its empty text, or its placeholders.
function libraryShows(library) {
  const section = library.children[0];
  if (!section) return null;
  const inner = section.children[0];
  if (inner.className === "section__empty") return { empty: inner.textContent };
  if (inner.children.length && inner.children[0].className.includes("app-card--placeholder")) {
    return { placeholders: inner.children.length };
  }
  return { cards: inner.children.map((card) => card.getAttribute("data-id")) };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// A bridge whose answers come from `answer(command, args)`: a value answers at once, a function
// is called for the value, a `Pending` leaves the call open for the test to settle.
const PENDING = Symbol("pending");

function makeBridge(answer) {
  const calls = [];
  const listeners = new Map();
  const bridge = {
    invoke(command, args) {
      const call = { command, args, ...deferred() };
      calls.push(call);
      let value;
      try {
        value = answer(command, args);
      } catch (failure) {
        call.reject(failure);
        return call.promise;
      }
      if (value !== PENDING) Promise.resolve(value).then(call.resolve, call.reject);
      return call.promise;
    },
    event: { listen(name, handler) { listeners.set(name, handler); } },
  };
  return {
    bridge,
    calls,
    emit(name, payload) { listeners.get(name)({ payload }); },
    named(command) { return calls.filter((c) => c.command === command); },
  };
}

const FRAME_MS = 16;

// Timers run only when the test says so, in order of their due time.
function makeClock(start = 1_000_000) {
  let now = start;
  let seq = 0;
  const timers = [];
  return {
    now: () => now,
    setTimeout(fn, ms) { const id = ++seq; timers.push({ id, due: now + (ms || 0), fn, ms, repeat: 0 }); return id; },
    setInterval(fn, ms) { const id = ++seq; timers.push({ id, due: now + ms, fn, ms, repeat: ms }); return id; },
    clearTimeout(id) { const at = timers.findIndex((t) => t.id === id); if (at >= 0) timers.splice(at, 1); },
    pending: () => timers.slice(),
    // Moves time forward, running every timer that falls due on the way.
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.due - b.due || a.id - b.id);
        const next = timers[0];
        if (!next || next.due > end) break;
        now = next.due;
        if (next.repeat) next.due += next.repeat; else timers.shift();
        next.fn();
        await settle();
      }
      now = end;
    },
  };
}

// Lets every promise chain that is ready run to its end.
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

function loadController({ answer = () => PENDING, search = "", confirm = () => true, cards } = {}) {
  const clock = makeClock();
  const link = makeBridge(answer);
  const elements = new Map();
  const filters = ["all", "installed", "updates"].map((filter) => {
    const button = new FakeElement("button");
    button.setAttribute("data-filter", filter);
    button.setAttribute("aria-pressed", filter === "all" ? "true" : "false");
    return button;
  });
  const documentListeners = new Map();
  const body = new FakeElement("body");
  const document = {
    body,
    visibilityState: "visible",
    getElementById(id) {
      if (!elements.has(id)) elements.set(id, new FakeElement("div", id));
      return elements.get(id);
    },
    documentElement: new FakeElement("html"),
    createElement: (tag) => (tag === "template" ? new FakeTemplate() : new FakeElement(tag)),
    querySelectorAll: (selector) => (selector === ".segmented__item" ? filters : []),
    addEventListener(type, handler) {
      if (!documentListeners.has(type)) documentListeners.set(type, []);
      documentListeners.get(type).push(handler);
    },
  };
  const cardCalls = [];
  const windowListeners = new Map();
  const sandbox = {
    document,
    URLSearchParams,
    console,
    setTimeout: clock.setTimeout,
    setInterval: clock.setInterval,
    clearTimeout: clock.clearTimeout,
    // Frames come every 16 ms of the fake clock.
    requestAnimationFrame: (fn) => clock.setTimeout(fn, FRAME_MS),
  };
  const context = vm.createContext(sandbox);
  // The real card module, whose builder is recorded and, for the controller's tests, reduced to
  // the card's id unless a test draws its own.
  vm.runInContext(components, context, { filename: COMPONENTS_JS });
  const UI = vm.runInContext("UI", context);
  UI.AppCard = (app, status, cardContext) => {
    cardCalls.push({ app, status, context: cardContext });
    return cards ? cards(app, status, cardContext) : `<article data-id="${app.id}"></article>`;
  };
  const global = vm.runInContext("globalThis", context);
  Object.assign(global, {
    window: global,
    location: { search },
    innerWidth: 1180,
    innerHeight: 800,
    corvane: link.bridge,
    confirm: (question) => { confirms.push(question); return confirm(question); },
    addEventListener(type, handler) {
      if (!windowListeners.has(type)) windowListeners.set(type, []);
      windowListeners.get(type).push(handler);
    },
  });
  const confirms = [];
  vm.runInContext("Date.now = () => __clockNow();", context);
  global.__clockNow = clock.now;
  vm.runInContext(source, context, { filename: MAIN_JS });

  const library = document.getElementById("library");
  const toasts = () => document.getElementById("toasts").children.map((t) => ({ text: t.textContent, kind: t.className }));
  return {
    context,
    run: (code) => vm.runInContext(code, context),
    clock,
    link,
    document,
    element: (id) => document.getElementById(id),
    filters,
    cardCalls,
    confirms,
    // Draws what is pending, as the next animation frame would.
    paint: () => clock.advance(FRAME_MS),
    shows: () => libraryShows(library),
    toasts,
    fireWindow: (type) => (windowListeners.get(type) || []).forEach((h) => h({})),
    fireDocument: (type, event = {}) => (documentListeners.get(type) || []).forEach((h) => h(event)),
  };
}

module.exports = { loadController, PENDING, settle, deferred };
