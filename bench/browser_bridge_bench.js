// The browser bridge measured from the browser: the test extension (testdata/extension) in
// Debian's Chromium asks the real native host, which relays to the application side
// (desktop/tests' bridge_test_app: the real Core with a vault of 10,000 logins and the real
// socket server),
// for get_fill and list_matches; side by side, in the same run and in alternating rounds, the
// same messages go to a minimal C++ host that answers each message with itself
// (echo_native_host). Each is timed inside the extension's service worker, over a kept port
// (connectNative) and one-off (sendNativeMessage, a new host process per message).
//
//   node browser_bridge_bench.js <bridge_test_app> <echo_native_host> <testdata/extension>
//        <node_modules> [port messages] [one-off messages] [rounds]
//
// browser_bridge_bench.sh builds what this needs and runs it. Per round it takes each host's
// median, and prints, over the rounds, the median and range of the application's difference to
// the echo host and of their ratio; it asserts nothing about time.

'use strict';
const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const [appProgram, echoProgram, extensionSource, nodeModules] =
    process.argv.slice(2, 6).map((given) => path.resolve(given));
const portMessages = Number(process.argv[6] ?? 2000);
const oneOffMessages = Number(process.argv[7] ?? 200);
const rounds = Number(process.argv[8] ?? 10);

const extensionId = 'dndilajllgmgcnkpfhhbhphcjlgacpla';
const appHost = 'com.ashvelins.native';
const echoHost = 'com.ashvelins.bench_echo';
// The last of the 10,000 logins, on its own site.
const messages = {
  get_fill: {v: 1, id: 'f1', type: 'get_fill', entry_id: 'v-9999', origin: 'https://site9999.com'},
  list_matches: {v: 1, id: 'l1', type: 'list_matches', origin: 'https://site9999.com'},
};

// The service worker of the benchmark's copy of the test extension: the same manifest (and so
// the same id), with timing functions in place of the test's driver loop.
const workerScript = `
const api = globalThis.chrome;
self.overPort = async (host, message, count) => {
  const port = api.runtime.connectNative(host);
  let waiting = null;
  port.onMessage.addListener((reply) => { const resolve = waiting; waiting = null; resolve(reply); });
  port.onDisconnect.addListener(() => {
    const resolve = waiting;
    waiting = null;
    resolve?.({disconnected: api.runtime.lastError?.message ?? 'disconnected'});
  });
  const ask = () => new Promise((resolve) => { waiting = resolve; port.postMessage(message); });
  let last = await ask();  // the host's start is not what is timed
  const times = [];
  for (let i = 0; i < count; i++) {
    const started = performance.now();
    last = await ask();
    times.push(performance.now() - started);
  }
  port.disconnect();
  return {times, last};
};
self.oneOff = async (host, message, count) => {
  const times = [];
  let last = null;
  for (let i = 0; i < count; i++) {
    const started = performance.now();
    try {
      last = await api.runtime.sendNativeMessage(host, message);
    } catch (error) {
      last = {error: String(error.message ?? error)};
    }
    times.push(performance.now() - started);
  }
  return {times, last};
};
`;

// The application side, driven by one-line commands; every request is answered (no rate limit).
function startApp(home) {
  const app = childProcess.spawn(appProgram, ['--no-rate-limit'], {
    env: {...process.env, HOME: home, ASHVELINS_DATA_DIR: path.join(home, 'data')},
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({input: app.stdout});
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const command = (text) => {
    const answer = nextLine();
    app.stdin.write(text + '\n');
    return answer;
  };
  return {ready: nextLine(), command, app};
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function checkReply(host, kind, reply) {
  const expected = messages[kind];
  if (host === echoHost) {
    if (JSON.stringify(reply) !== JSON.stringify(expected)) throw new Error(`echo gave ${JSON.stringify(reply)}`);
  } else if (!reply?.ok || reply.id !== expected.id ||
             (kind === 'list_matches' && reply.result.matches[0]?.entry_id !== 'v-9999')) {
    throw new Error(`${kind} gave ${JSON.stringify(reply)}`);
  }
}

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ashvelins-browser-bench-'));
  const profile = path.join(home, '.config', 'chromium');
  fs.mkdirSync(profile, {recursive: true});
  const {ready, command, app} = startApp(home);
  let context = null;
  try {
    const said = await ready;
    if (said !== 'ready') throw new Error(`the application side said: ${said}`);
    const opened = await command('vault 10000');
    if (opened !== 'ok') throw new Error(`the vault did not open: ${opened}`);
    const installed = await command('install');
    if (installed.startsWith('error')) throw new Error(`the manifests were not written: ${installed}`);
    // The application wrote the real host's manifest; the echo host's goes beside it.
    const manifests = path.join(profile, 'NativeMessagingHosts');
    if (!fs.existsSync(path.join(manifests, `${appHost}.json`))) throw new Error('no host manifest was written');
    fs.writeFileSync(path.join(manifests, `${echoHost}.json`), JSON.stringify({
      name: echoHost,
      description: 'Benchmark echo host',
      path: echoProgram,
      type: 'stdio',
      allowed_origins: [`chrome-extension://${extensionId}/`],
    }, null, 2));

    const extension = path.join(home, 'extension');
    fs.mkdirSync(extension);
    fs.copyFileSync(path.join(extensionSource, 'chromium', 'manifest.json'), path.join(extension, 'manifest.json'));
    fs.writeFileSync(path.join(extension, 'worker.js'), workerScript);

    const {chromium} = require(path.join(nodeModules, 'playwright-core'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      env: {...process.env, HOME: home, ASHVELINS_DATA_DIR: path.join(home, 'data')},
      args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
             '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const worker = context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker');

    // times[key][round]: the times of one way, request and host in one round.
    const times = {};
    const measure = async (way, host, kind, count, round) => {
      const outcome = await worker.evaluate(
          ([fn, hostName, message, messageCount]) => self[fn](hostName, message, messageCount),
          [way, host, messages[kind], count]);
      checkReply(host, kind, outcome.last);
      const key = `${way} ${kind} ${host}`;
      ((times[key] ??= [])[round] ??= []).push(...outcome.times);
    };
    // Warm-up: the first host starts and the first requests pay for loading and caches.
    for (const host of [appHost, echoHost]) {
      for (const kind of Object.keys(messages)) {
        await measure('overPort', host, kind, 20, 0);
        await measure('oneOff', host, kind, 5, 0);
      }
    }
    for (const key of Object.keys(times)) delete times[key];
    for (let round = 0; round < rounds; round++) {
      for (const kind of Object.keys(messages)) {
        // Each round takes the hosts in turn first.
        for (const host of round % 2 ? [appHost, echoHost] : [echoHost, appHost]) {
          await measure('overPort', host, kind, Math.ceil(portMessages / rounds), round);
          await measure('oneOff', host, kind, Math.ceil(oneOffMessages / rounds), round);
        }
      }
    }

    const range = (values) => `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)}` +
        `–${Math.max(...values).toFixed(3)})`;
    console.log(`Chromium ${context.browser()?.version() ?? ''}; ${portMessages} messages over a port and ` +
                `${oneOffMessages} one-off per host and request, in ${rounds} alternating rounds; ` +
                'milliseconds; per round the median of each host, then over the rounds the median (range)');
    console.log('way       request       echo median          ashvelins median     difference           ratio');
    for (const way of ['overPort', 'oneOff']) {
      for (const kind of Object.keys(messages)) {
        const echo = times[`${way} ${kind} ${echoHost}`].map(median);
        const ours = times[`${way} ${kind} ${appHost}`].map(median);
        const differences = ours.map((value, round) => value - echo[round]);
        const ratios = ours.map((value, round) => value / echo[round]);
        console.log(`${way === 'overPort' ? 'port   ' : 'one-off'}   ${kind.padEnd(12)}  ` +
                    `${range(echo).padEnd(20)} ${range(ours).padEnd(20)} ${range(differences).padEnd(20)} ` +
                    `${range(ratios)}`);
      }
    }
  } finally {
    if (context) await context.close().catch(() => {});
    app.stdin.end();
    await new Promise((resolve) => app.on('exit', resolve));
    fs.rmSync(home, {recursive: true, force: true});
  }
}

main().catch((error) => {
  console.log(`FAIL ${error.stack}`);
  process.exit(1);
});
