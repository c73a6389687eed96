// Loads the real page/main.js into a fresh vm context with just enough of a document, a window,
// timers and a scriptable bridge for the controller to run outside a browser.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const MAIN_JS = path.join(__dirname, "..", "..", "page", "main.js");
const source = fs.readFileSync(MAIN_JS, "utf8");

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
    };
  }
  addEventListener(type, handler) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(handler);
  }
  dispatch(type, event = {}) {
    for (const handler of this.listeners.get(type) || []) handler({ currentTarget: this, target: this, ...event });
  }
  setAttribute(name, value) { this.attributes.set(name, String(value)); }
  getAttribute(name) { return this.attributes.has(name) ? this.attributes.get(name) : null; }
  appendChild(child) { this.children.push(child); child.parentNode = this; return child; }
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
    createElement: (tag) => new FakeElement(tag),
    querySelectorAll: (selector) => (selector === ".segmented__item" ? filters : []),
    addEventListener(type, handler) {
      if (!documentListeners.has(type)) documentListeners.set(type, []);
      documentListeners.get(type).push(handler);
    },
  };
  const cardCalls = [];
  const UI = {
    AppCard(app, status, context) {
      cardCalls.push({ app, status, context });
      return cards ? cards(app, status, context) : `<article data-id="${app.id}"></article>`;
    },
  };
  const windowListeners = new Map();
  const sandbox = {
    document,
    UI,
    URLSearchParams,
    console,
    setTimeout: clock.setTimeout,
    setInterval: clock.setInterval,
    clearTimeout: clock.clearTimeout,
  };
  const context = vm.createContext(sandbox);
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
    toasts,
    fireWindow: (type) => (windowListeners.get(type) || []).forEach((h) => h({})),
    fireDocument: (type, event = {}) => (documentListeners.get(type) || []).forEach((h) => h(event)),
  };
}

module.exports = { loadController, PENDING, settle, deferred };
