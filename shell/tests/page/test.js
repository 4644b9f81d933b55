// The shell's test page. The test driver sends steps as "driver" events; each step reports
// its checks back through the "report" command, which the test program prints.
'use strict';

const violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  violations.push({directive: event.violatedDirective, blocked: event.blockedURI});
});

const log = (text, ok) => {
  const item = document.createElement('li');
  item.className = ok ? 'pass' : 'fail';
  item.textContent = text;
  document.getElementById('log').append(item);
};

const report = (step, checks, extra = {}) => {
  for (const check of checks) log(`${step}: ${check.name}`, check.ok);
  return window.shell.invoke('report', {step, checks, ...extra});
};

const settle = (promise) => promise.then((value) => ({ok: true, value}),
                                         (error) => ({ok: false, error}));
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (condition, ms) => {
  const end = performance.now() + ms;
  while (!condition() && performance.now() < end) await sleep(10);
  return condition();
};

const steps = {
  async invoke() {
    const checks = [];
    const check = (name, ok, detail) => checks.push({name, ok: Boolean(ok), detail});
    const value = {text: 'zażółć \u2028 "quoted" \\ \u{1F511}', list: [1, 2.5, null, true], nested: {a: {b: []}}};
    const echoed = await settle(shell.invoke('echo', value));
    check('echo returns the argument object', echoed.ok && same(echoed.value, value), echoed);
    const empty = await settle(shell.invoke('echo'));
    check('missing arguments arrive as an empty object', empty.ok && same(empty.value, {}), empty);
    const unwritable = await settle(shell.invoke('echo', () => {}));
    check('arguments that are not JSON reject at once', !unwritable.ok && unwritable.error === 'The arguments cannot be written as JSON.', unwritable);
    const nothing = await settle(shell.invoke('null_result'));
    check('a null result resolves with null', nothing.ok && nothing.value === null, nothing);
    const failed = await settle(shell.invoke('fail', {message: 'That didn\u2019t work.'}));
    check('an error rejects with its text', !failed.ok && failed.error === 'That didn\u2019t work.', failed);
    const unknown = await settle(shell.invoke('no_such_command'));
    check('an unknown command rejects with not-found', !unknown.ok && unknown.error === 'Unknown command "no_such_command".', unknown);
    const cased = await settle(shell.invoke('Echo', {}));
    check('command names match case-sensitively', !cased.ok && cased.error === 'Unknown command "Echo".', cased);
    const dropped = await settle(shell.invoke('drop'));
    check('a dropped call rejects with an internal error', !dropped.ok && dropped.error === 'Internal error: the command ended without an answer.', dropped);
    const task = await settle(shell.invoke('task_echo', {n: 7}));
    check('a task answers from a worker', task.ok && same(task.value, {n: 7}), task);
    const blocking = await settle(shell.invoke('blocking_echo', {n: 8}));
    check('a blocking job answers from the pool', blocking.ok && same(blocking.value, {n: 8}), blocking);
    const many = await Promise.all(Array.from({length: 200}, (_, i) =>
      settle(shell.invoke(i % 2 ? 'task_echo' : 'echo', {i}))));
    check('200 concurrent calls each get their own answer', many.every((r, i) => r.ok && r.value.i === i));
    check('window.shell has exactly invoke and listen', same(Object.keys(shell).sort(), ['invoke', 'listen']) && Object.isFrozen(shell));
    let replaced = false;
    try { window.shell = {}; } catch (error) { replaced = true; }
    check('window.shell cannot be replaced', window.shell.invoke !== undefined && (replaced || Object.getOwnPropertyDescriptor(window, 'shell').writable === false));
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
    check('the command channel is out of the page\u2019s reach', handler === undefined, typeof handler);
    const frame = document.getElementById('frame').contentWindow;
    await until(() => frame.frameFindings !== undefined, 2000);
    check('a subframe finds no command channel', same(frame.frameFindings, {shell: 'undefined', handler: 'undefined'}), frame.frameFindings);
    return report('invoke', checks);
  },

  async events({count}) {
    const seen = [];
    const unlisten = shell.listen('tick', (payload) => seen.push(payload));
    const other = [];
    const unlistenOther = shell.listen('tock', (payload) => other.push(payload));
    const started = await settle(shell.invoke('emit_burst', {count}));
    await until(() => seen.length >= 2 * count, 10000);
    const checks = [];
    const check = (name, ok, detail) => checks.push({name, ok: Boolean(ok), detail});
    check('the burst was started', started.ok, started);
    const workers = new Set(seen.filter((p) => p.from === 'worker').map((p) => p.i));
    const blocking = new Set(seen.filter((p) => p.from === 'blocking').map((p) => p.i));
    check('every event from the workers arrived once', workers.size === count && seen.filter((p) => p.from === 'worker').length === count);
    check('every event from the blocking pool arrived once', blocking.size === count && seen.filter((p) => p.from === 'blocking').length === count);
    check('a listener hears only its own event', other.length === 0, other.length);
    unlisten();
    unlistenOther();
    await settle(shell.invoke('emit_burst', {count: 5}));
    await sleep(300);
    check('after unlisten the handler hears nothing', seen.length === 2 * count, seen.length);
    return report('events', checks);
  },

  async csp({port}) {
    const checks = [];
    const check = (name, ok, detail) => checks.push({name, ok: Boolean(ok), detail});
    check('the inline script did not run', window.inlineScriptRan === undefined);
    const colour = getComputedStyle(document.getElementById('styled')).color;
    check('the inline style was not applied', colour !== 'rgb(255, 0, 0)', colour);
    const foreign = `http://127.0.0.1:${port}/foreign.js`;
    const loaded = await new Promise((resolve) => {
      const script = document.createElement('script');
      script.src = foreign;
      script.onload = () => resolve(true);
      script.onerror = () => resolve(false);
      document.head.append(script);
    });
    check('a foreign script is refused', !loaded && window.foreignScriptRan === undefined);
    const fetched = await settle(fetch(`http://127.0.0.1:${port}/data`));
    check('a fetch to a loopback server is refused', !fetched.ok, String(fetched.error));
    const own = await settle(fetch('style.css'));
    check('a fetch of the page\u2019s own file is refused too', !own.ok, String(own.error));
    const image = await new Promise((resolve) => {
      const img = new Image();
      img.onload = () => resolve(true);
      img.onerror = () => resolve(false);
      img.src = `http://127.0.0.1:${port}/pixel.png`;
    });
    check('a foreign image is refused', !image);
    const before = location.href;
    location.href = `http://127.0.0.1:${port}/elsewhere`;
    await sleep(300);
    check('the page cannot navigate away', location.href === before, location.href);
    await until(() => violations.length >= 5, 2000);
    const directives = violations.map((v) => v.directive);
    check('the violations were reported', ['script-src-elem', 'style-src-attr', 'connect-src', 'img-src'].every((d) => directives.includes(d)), directives);
    check('the page is a secure context', window.isSecureContext === true);
    return report('csp', checks, {violations});
  },

  async call({command, args}) {
    const outcome = await settle(shell.invoke(command, args));
    return report('call', [{name: command, ok: true, detail: outcome}], {outcome});
  },

  async bench({count}) {
    // performance.now() is coarse (1 ms) here: time batches of calls and divide.
    const batch = 20;
    const times = [];
    for (let i = 0; i < count / batch; ++i) {
      const start = performance.now();
      for (let j = 0; j < batch; ++j) await shell.invoke('echo', {i, j});
      times.push((performance.now() - start) / batch);
    }
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
    return report('bench', [], {median_ms: at(0.5), p90_ms: at(0.9), min_ms: times[0], count});
  },
};

document.addEventListener('DOMContentLoaded', async () => {
  shell.listen('driver', async (step) => {
    try {
      await steps[step.name](step);
    } catch (error) {
      await report(step.name, [{name: 'step threw', ok: false, detail: String(error)}]);
    }
  });
  const hello = await shell.invoke('echo', {hello: 'ready'});
  const status = document.getElementById('status');
  status.textContent = `Ready: ${hello.hello}`;
  status.className = 'ready';
  requestAnimationFrame(() => {
    shell.invoke('report', {step: 'first-frame', checks: [], at_ms: performance.now()});
  });
});
