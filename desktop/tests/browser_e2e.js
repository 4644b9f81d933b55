// End to end through a real browser: the test extension (testdata/extension) asks the real
// native host, which the browser starts from the manifest that the application side wrote
// into a temporary home folder, and the host reaches the application side (bridge_test_app:
// the real Core and socket server) over the real socket.
//
//   node browser_e2e.js chromium|firefox <bridge_test_app> <testdata/extension> <node_modules>
//
// Exits 0 when every step gave what it should; prints each failed step.

'use strict';
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const [browserName, ...paths] = process.argv.slice(2);
const [appProgram, extensionSource, nodeModules] = paths.map((given) => path.resolve(given));
const family = browserName === 'firefox' ? 'firefox' : 'chrome';

// The application, the browser and so the host it starts share the home and data folders.
const environment = (home) => ({...process.env, HOME: home, ASHVELINS_DATA_DIR: path.join(home, 'data')});

// The application side, driven by one-line commands.
function startApp(home) {
  const app = childProcess.spawn(appProgram, [], {
    env: environment(home),
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = readline.createInterface({input: app.stdout});
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  return {
    ready: nextLine(),
    async command(text) {
      const answer = nextLine();
      app.stdin.write(text + '\n');
      return answer;
    },
    async quit() {
      const ended = new Promise((resolve) => app.on('exit', resolve));
      app.stdin.write('quit\n');
      await ended;
    },
    kill() {
      app.kill('SIGKILL');
    },
  };
}

// The loopback server that hands the extension its next native message.
function startDriver() {
  const pending = [];  // messages not yet fetched
  const fetchers = [];  // extension requests waiting for a message
  let answer = null;
  const server = http.createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (request.url === '/next') {
      const send = (step) => response.end(JSON.stringify(step));
      if (pending.length) send(pending.shift());
      else fetchers.push(send);
    } else if (request.url === '/result') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        response.end('{}');
        answer?.(JSON.parse(body));
      });
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  const give = (step) => (fetchers.length ? fetchers.shift()(step) : pending.push(step));
  return {
    listening: new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port))),
    ask(message) {
      return new Promise((resolve) => {
        answer = resolve;
        give({message});
      });
    },
    finish() {
      give({done: true});
      server.close();
    },
  };
}

async function launchBrowser(home, extension) {
  if (browserName === 'chromium') {
    const {chromium} = require(path.join(nodeModules, 'playwright-core'));
    // Native messaging reads user-level manifests from the user data dir: ~/.config/chromium.
    const context = await chromium.launchPersistentContext(path.join(home, '.config', 'chromium'), {
      executablePath: '/usr/bin/chromium',
      headless: true,
      env: environment(home),
      args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
             '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return () => context.close();
  }
  const puppeteer = require(path.join(nodeModules, 'puppeteer-core'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    env: environment(home),
  });
  await browser.installExtension(extension);
  return () => browser.close();
}

const request = (id, type, members = {}) => ({v: 1, id, type, ...members});
const errorCode = (outcome) => outcome.reply?.error?.code ?? (outcome.reply?.ok ? 'ok' : outcome.error);

async function main() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'ashvelins-e2e-'));
  fs.mkdirSync(path.join(home, family === 'chrome' ? '.config/chromium' : '.mozilla'), {recursive: true});
  const app = startApp(home);
  let closeBrowser = null;
  const driver = startDriver();
  const failures = [];
  const step = async (name, check) => {
    try {
      await check();
      console.log(`ok   ${name}`);
    } catch (error) {
      failures.push(name);
      console.log(`FAIL ${name}: ${error.message}`);
    }
  };
  try {
    assert.equal(await app.ready, 'ready');
    assert.equal(await app.command('sheet'), 'ok');
    const installed = JSON.parse(await app.command('install'));
    const label = family === 'chrome' ? 'Chromium' : 'Firefox';
    assert.equal(installed.find((row) => row.browser === label).installed, true, JSON.stringify(installed));

    const port = await driver.listening;
    const extension = path.join(home, 'extension');
    fs.cpSync(path.join(extensionSource, browserName === 'chromium' ? 'chromium' : 'firefox'), extension, {recursive: true});
    fs.copyFileSync(path.join(extensionSource, 'bridge_loop.js'), path.join(extension, 'bridge_loop.js'));
    fs.writeFileSync(path.join(extension, 'config.js'), `self.DRIVER = 'http://127.0.0.1:${port}';\n`);
    closeBrowser = await launchBrowser(home, extension);

    await step('status', async () => {
      const outcome = await driver.ask(request('s1', 'status'));
      assert.deepEqual(outcome.reply, {id: 's1', ok: true, v: 1,
        result: {app: 'running', app_version: '0.1.5', mode: 'excel', state: 'unlocked'}});
    });
    await step('list_matches', async () => {
      const outcome = await driver.ask(request('l1', 'list_matches', {origin: 'https://example.com'}));
      assert.deepEqual(outcome.reply.result.matches, [{entry_id: 's1r2', match: 'exact',
        site: 'example.com', title: 'Mail', username: 'me@example.com'}]);
    });
    await step('list_matches gives at most 25', async () => {
      const outcome = await driver.ask(request('l2', 'list_matches', {origin: 'https://shop.example.net'}));
      assert.equal(outcome.reply.result.matches.length, 25);
    });
    await step('get_fill', async () => {
      const outcome = await driver.ask(request('f1', 'get_fill', {entry_id: 's1r2', origin: 'https://example.com'}));
      assert.deepEqual(outcome.reply.result, {username: 'me@example.com', password: 'correct horse battery staple'});
    });
    await step('copy', async () => {
      const outcome = await driver.ask(request('c1', 'copy', {entry_id: 's1r2', field: 'password', origin: 'https://example.com'}));
      assert.deepEqual(outcome.reply.result, {clear_after_seconds: 60, copied: 'password'});
      assert.deepEqual(JSON.parse(await app.command('clipboard')), {seconds: 60, text: 'correct horse battery staple'});
      const activity = JSON.parse(await app.command('activity'));
      assert.deepEqual(activity.extensions_seen, [family]);
      assert.equal(activity.last_browser.action, 'copy');
      assert.equal(activity.last_browser.browser, family);
    });
    await step('filling turned off', async () => {
      await app.command('filling off');
      const outcome = await driver.ask(request('l3', 'list_matches', {origin: 'https://example.com'}));
      assert.deepEqual(outcome.reply.error, {code: 'not_allowed', message: 'Browser filling is turned off in Ashvelins Settings.'});
      await app.command('filling on');
    });
    await step('locked', async () => {
      await app.command('lock');
      assert.equal(errorCode(await driver.ask(request('l4', 'list_matches', {origin: 'https://example.com'}))), 'locked');
    });
    await step('setup_required', async () => {
      await app.command('setup');
      assert.equal(errorCode(await driver.ask(request('l5', 'list_matches', {origin: 'https://example.com'}))), 'setup_required');
    });
    await step('rate_limited', async () => {
      await app.command('sheet');
      // The fill and the copy above count: 28 more fit into the minute.
      const codes = [];
      for (let i = 0; i < 29; i++) {
        codes.push(errorCode(await driver.ask(request(`r${i}`, 'get_fill', {entry_id: 's1r2', origin: 'https://example.com'}))));
      }
      assert.deepEqual(codes, [...Array(28).fill('ok'), 'rate_limited']);
    });
    await step('app_not_running', async () => {
      await app.quit();
      assert.equal(errorCode(await driver.ask(request('l6', 'list_matches', {origin: 'https://example.com'}))), 'app_not_running');
      const status = await driver.ask(request('s2', 'status'));
      assert.deepEqual(status.reply.result, {app: 'not_running', app_version: '0.1.5', mode: 'none', state: 'unknown'});
    });
  } catch (error) {
    failures.push('setup');
    console.log(`FAIL setup: ${error.stack}`);
  } finally {
    driver.finish();
    if (closeBrowser) await closeBrowser().catch(() => {});
    app.kill();
    fs.rmSync(home, {recursive: true, force: true});
  }
  process.exit(failures.length ? 1 : 0);
}

main();
