// Injected into the page by the page tests before any page script runs. It provides the
// shell's global object as the real shell does, but forwards every command and event over
// loopback: POST /invoke and GET /events of the harness's page server, which relays them to
// the test server built from the real dispatcher and Core.
(() => {
  'use strict';
  const handlers = new Map();
  // Taken before a test installs a controlled clock.
  const realSetTimeout = window.setTimeout.bind(window);
  const calls = [];
  const violations = [];
  const held = new Map();
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const events = new EventSource('/events');
  let opened;
  const ready = new Promise((resolve) => { opened = resolve; });
  events.addEventListener('open', () => opened(), { once: true });
  for (const name of ['state-changed', 'update-progress']) {
    events.addEventListener(name, (message) => {
      const payload = JSON.parse(message.data);
      for (const handler of [...(handlers.get(name) || [])]) handler(payload);
    });
  }

  async function invoke(command, args) {
    const call = { command, args, at: Date.now() };
    calls.push(call);
    const started = performance.now();
    const gate = held.get(command);
    const response = await fetch('/invoke', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ command, args: args === undefined ? {} : args }),
    });
    const answer = await response.json();
    call.ms = performance.now() - started; // the round trip, for the performance flow
    if (gate) await gate();
    if (answer.ok) return answer.result;
    throw answer.error;
  }

  function listen(event, handler) {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(handler);
    return () => handlers.get(event).delete(handler);
  }

  Object.defineProperty(window, 'shell', { value: Object.freeze({ invoke, listen }), enumerable: true });
  // For the tests only: what the page sent, and when the event stream is connected.
  // hold(command, ms): answers of that command are sent only after the given real delay, so
  // a test can make answers arrive out of order.
  const hold = (command, ms) => {
    if (ms > 0) held.set(command, () => new Promise((resolve) => realSetTimeout(resolve, ms)));
    else held.delete(command);
  };
  Object.defineProperty(window, '__harness', { value: Object.freeze({ calls, ready, violations, hold }) });
})();
