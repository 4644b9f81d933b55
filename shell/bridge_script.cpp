// The page's side of the command channel, injected into the top frame at document start.
//
// The channel (WebKit's script message handler) lives in an isolated script world that the
// page's own scripts cannot reach; a relay there passes calls and answers to and from the
// page's `window.shell` as DOM events that carry only JSON text. The relay exists only in the
// top frame and only while the document is the page's own origin, so no subframe and no
// foreign document can call a command.

#include <string>

#include "shell/app_internal.hpp"

namespace ashvelins::shell::detail {

std::string page_bridge_script() {
  return R"js((() => {
  'use strict';
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  document.addEventListener('shell:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const [id, ok, text] = JSON.parse(event.detail);
    const call = pending.get(id);
    if (call === undefined) return;
    pending.delete(id);
    if (!ok) {
      call.reject(text);
      return;
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (error) {
      call.reject('The answer was not JSON.');
      return;
    }
    call.resolve(value);
  });

  document.addEventListener('shell:event', (event) => {
    if (typeof event.detail !== 'string') return;
    const [name, payload] = JSON.parse(event.detail);
    const handlers = listeners.get(name);
    if (handlers === undefined) return;
    const value = JSON.parse(payload);
    for (const handler of [...handlers]) {
      try {
        handler(value);
      } catch (error) {
        reportError(error);
      }
    }
  });

  const invoke = (command, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (error) {
      reject(String(error));
      return;
    }
    if (typeof text !== 'string') {
      reject('The arguments cannot be written as JSON.');
      return;
    }
    const id = nextId++;
    pending.set(id, {resolve, reject});
    document.dispatchEvent(new CustomEvent('shell:invoke', {
      detail: JSON.stringify([id, String(command), text]),
    }));
  });

  const listen = (event, handler) => {
    const name = String(event);
    if (typeof handler !== 'function') throw new TypeError('listen needs a function');
    let handlers = listeners.get(name);
    if (handlers === undefined) listeners.set(name, handlers = new Set());
    const entry = (value) => handler(value);
    handlers.add(entry);
    return () => { handlers.delete(entry); };
  };

  Object.defineProperty(window, 'shell', {
    value: Object.freeze({invoke, listen}),
    writable: false, configurable: false, enumerable: false,
  });
})();
)js";
}

std::string channel_bridge_script() {
  std::string script = R"js((() => {
  'use strict';
  const origin = ORIGIN;
  if (window.top !== window || location.origin !== origin) return;
  const channel = window.webkit.messageHandlers.shell;
  const answer = (id, ok, text) => {
    document.dispatchEvent(new CustomEvent('shell:answer', {
      detail: JSON.stringify([id, ok, text]),
    }));
  };
  document.addEventListener('shell:invoke', (event) => {
    if (typeof event.detail !== 'string' || location.origin !== origin) return;
    let id, command, args;
    try {
      [id, command, args] = JSON.parse(event.detail);
    } catch (error) {
      return;
    }
    if (typeof command !== 'string' || typeof args !== 'string') return;
    channel.postMessage([command, args]).then(
      (text) => answer(id, true, text),
      (error) => answer(id, false, error instanceof Error ? error.message : String(error)));
  });
  globalThis.shellEmit = (name, payload) => {
    document.dispatchEvent(new CustomEvent('shell:event', {
      detail: JSON.stringify([name, payload]),
    }));
  };
})();
)js";
  const std::string origin = "\"" + std::string(page_origin) + "\"";
  script.replace(script.find("ORIGIN"), 6, origin);
  return script;
}

}  // namespace ashvelins::shell::detail
