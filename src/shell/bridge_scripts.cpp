/*
 * Builds the JavaScript injected into the page and the script that delivers events. bridge_script
 * fills the placeholders of kBridge with the command address and the handler name as JavaScript
 * string literals. The resulting window.corvane sends calls over fetch and falls back to the
 * script message handler. event_script calls the hidden __deliver to reach the listeners
 * registered with event.listen.
 */
#include "shell/bridge_scripts.h"

#include "shell/app_config.h"
#include "support/json_write.h"

namespace corvane {

namespace {

// Searching resumes after the inserted text, so a replacement that contains from is not replaced
// again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The JSON form of the text, quoted and escaped, which a script can use as a string literal.
std::string js_string(std::string_view text) {
    json::Writer writer(false);
    writer.string(text);
    return writer.take();
}

// The early return keeps a second injection into the same window from replacing the bridge.
// window.corvane and the bridge object are frozen and non-writable, and __deliver is
// non-enumerable. A fetch that throws falls back to the message handler; a response that is not ok
// throws its parsed body; an empty body reads as null. deliver copies the handlers first, so one
// that unlistens during delivery does not disturb the loop.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.corvane) return;
  const commandBase = @COMMAND_BASE@;
  const handlerName = @HANDLER@;
  const listeners = new Map();
  let nextListenerId = 1;

  const isBytes = (args) => args instanceof ArrayBuffer || ArrayBuffer.isView(args);

  function viaMessageHandler(command, args) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers[handlerName];
    if (!handler) return Promise.reject('The command bridge is not available');
    const bytes = isBytes(args);
    const message = JSON.stringify({ command, bytes, args: bytes ? null : args });
    return handler.postMessage(message).then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  async function invoke(command, args = {}) {
    const bytes = isBytes(args);
    let response;
    try {
      response = await fetch(commandBase + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': bytes ? 'application/octet-stream' : 'text/plain' },
        body: bytes ? args : JSON.stringify(args),
      });
    } catch (_) {
      return viaMessageHandler(command, args);
    }
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (response.ok) return value;
    throw value;
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const handlers = listeners.get(event);
      if (handlers) handlers.delete(id);
    });
  }

  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  const bridge = {
    invoke,
    event: Object.freeze({ listen }),
    opener: Object.freeze({
      openUrl: (url) => invoke('opener.open_url', { url: String(url) }),
      revealItem: (path) => invoke('opener.reveal_item', { path: String(path) }),
    }),
  };
  Object.defineProperty(bridge, '__deliver', { value: deliver });
  Object.defineProperty(window, 'corvane', { value: Object.freeze(bridge), enumerable: true });
})();
)JS";

// Only plain left clicks reach the target test. A meta or alt click, another button, or a click
// the page already prevented is left alone.
constexpr std::string_view kLinkClick = R"JS((function () {
  'use strict';
  const external = ['http:', 'https:', 'mailto:', 'tel:'];
  // Registered on the window so that the page's own handlers run first and can claim the click.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    const base = document.querySelector('base[target]');
    const target = link.target || (base ? base.target : '');
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!external.includes(url.protocol)) return;
    event.preventDefault();
    window.corvane.opener.openUrl(url.href).catch((error) => console.error(error));
  });
})();
)JS";

}  // namespace

std::string bridge_script() {
    std::string script(kBridge);
    script = replace_all(std::move(script), "@COMMAND_BASE@", js_string(std::string(kCommandScheme) + "://localhost/"));
    return replace_all(std::move(script), "@HANDLER@", js_string(kMessageHandlerName));
}

std::string link_click_script() { return std::string(kLinkClick); }

// The payload is JSON text written by the native side, and JSON text is a script expression.
std::string event_script(std::string_view event, const JsonText& payload) {
    // The window.corvane guard turns a delivery made before the bridge script has run into a no-op
    // rather than a script error.
    return "window.corvane && window.corvane.__deliver(" + js_string(event) + ", " + payload.text + ");";
}

}  // namespace corvane
