'use strict';
// The page-test frame: one fresh test server, page server and browser context per flow,
// screenshots at both window sizes with an accessibility and layout check for each screen.
const fs = require('fs');
const path = require('path');
const { startBackend } = require('./backend');
const { startPageServer } = require('./page_server');
const { closeOnSignal, removeAll } = require('./scratch');

const REPO = path.resolve(__dirname, '../../../..');
const NODE_MODULES = path.join(REPO, 'testing/node/node_modules');
const { chromium } = require(path.join(NODE_MODULES, 'playwright-core'));
const AXE = fs.readFileSync(path.join(NODE_MODULES, 'axe-core/axe.min.js'), 'utf8');
const BRIDGE = fs.readFileSync(path.join(__dirname, 'shell_bridge.js'), 'utf8');
const GEOMETRY = fs.readFileSync(path.join(__dirname, 'geometry.js'), 'utf8');
const UI_DIR = path.resolve(__dirname, '../..');
const SIZES = [[820, 620], [1120, 800]];
const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

class Failure extends Error {}

function expect(condition, message) {
  if (!condition) throw new Failure(message);
}

function expectEqual(actual, wanted, what) {
  const a = JSON.stringify(actual);
  const w = JSON.stringify(wanted);
  if (a !== w) throw new Failure(`${what}: got ${a}, wanted ${w}`);
}

// Finds text that does not fit its box, controls that overlap and sideways scrolling.
function layoutProblems() {
  const problems = [];
  const visible = (el) => el.offsetParent !== null || getComputedStyle(el).position === 'fixed';
  // Boxes that scroll by design, and list rows, which end in an ellipsis by design (the
  // detail pane shows the whole text).
  const scrollers = '.entry-list, .table-wrap, .detail, .modal, .backdrop, .generated, textarea, select, input, .entry, .entry-title, .entry-sub';
  for (const el of document.querySelectorAll('#app *, #modal-root *, #toast')) {
    if (!visible(el) || el.matches(scrollers) || el.closest('.table-wrap')) continue;
    const style = getComputedStyle(el);
    if (style.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1) {
      problems.push(`cut off: <${el.tagName.toLowerCase()} class="${el.className}"> ${el.textContent.slice(0, 60)}`);
    }
  }
  const modalOpen = document.getElementById('modal-root').children.length > 0;
  const controls = [...document.querySelectorAll(modalOpen
    ? '#modal-root button, #modal-root input, #modal-root select'
    : '#app button:not(.entry), #app input, #app select')]
    .filter((el) => visible(el) && !el.classList.contains('visually-hidden'));
  // The part of a control that shows: what a box that scrolls or clips cuts off lies under
  // nothing.
  const shownPart = (el) => {
    const r = el.getBoundingClientRect();
    const part = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    for (let up = el.parentElement; up; up = up.parentElement) {
      if (getComputedStyle(up).overflow === 'visible') continue;
      const c = up.getBoundingClientRect();
      Object.assign(part, { left: Math.max(part.left, c.left), right: Math.min(part.right, c.right), top: Math.max(part.top, c.top), bottom: Math.min(part.bottom, c.bottom) });
    }
    return part;
  };
  const boxes = controls.map((el) => [el, shownPart(el)]);
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, ra] = boxes[i];
      const [b, rb] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const overlapX = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const overlapY = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      if (overlapX > 2 && overlapY > 2) problems.push(`overlap: "${a.textContent || a.type}" and "${b.textContent || b.type}"`);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth + 1) problems.push('the page scrolls sideways');
  return problems;
}

class Flow {
  constructor(name, page, backend, outDir) {
    Object.assign(this, { name, page, backend, outDir });
    this.shots = [];
  }

  // Screenshots at both sizes; every screen also passes axe and the layout check. `window`:
  // photograph only what the window shows (a screen thousands of pixels long).
  async shoot(screen, { window = false } = {}) {
    const page = this.page;
    // A toast would hide part of the screen; its text is checked by the flows themselves.
    await page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await this.atSizes(async (size) => {
      const file = path.join(this.outDir, `${screen}-${size}.png`);
      // The whole page, except under a dialog, whose backdrop covers only the window.
      const modalOpen = await page.evaluate(() => document.getElementById('modal-root').children.length > 0);
      await page.screenshot({ path: file, fullPage: !modalOpen && !window });
      this.shots.push(file);
      const problems = await page.evaluate(layoutProblems);
      expect(problems.length === 0, `${screen} at ${size}: ${problems.join('; ')}`);
    });
    await this.axe(screen);
  }

  // Runs `check` (given "<width>x<height>") at each window size, then goes back to the first.
  async atSizes(check) {
    const page = this.page;
    const original = page.viewportSize();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await check(`${width}x${height}`);
    }
    await page.setViewportSize(original);
  }

  // The checks of geometry.js, as window.__geometry in the page.
  async loadGeometry() {
    if (!(await this.page.evaluate(() => typeof window.__geometry === 'object'))) await this.page.evaluate(GEOMETRY);
  }

  // One of the geometry checks of geometry.js, at each window size.
  async geometry(check, what, ...args) {
    await this.atSizes(async (size) => {
      await this.loadGeometry();
      const problems = await this.page.evaluate(([name, given]) => window.__geometry[name](...given), [check, args]);
      expect(problems.length === 0, `${what} at ${size}: ${problems.join('; ')}`);
    });
  }

  // Axe finds nothing serious or critical, and a screen without a dialog has one top heading.
  async axe(screen) {
    const page = this.page;
    if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE);
    const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
    const modalOpen = await this.modalOpen();
    const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical' ||
      (!modalOpen && v.id === 'page-has-heading-one'));
    expect(bad.length === 0, `${screen}: accessibility: ${bad.map((v) => `${v.id} (${v.nodes.map((n) => n.target.join(' ')).join(', ')})`).join('; ')}`);
  }

  // Page helpers.
  button(name) { return this.page.getByRole('button', { name, exact: true }); }
  heading(name) { return this.page.getByRole('heading', { name, exact: true }); }
  async click(name) { await this.button(name).click(); }
  async see(text) { await this.page.getByText(text, { exact: false }).first().waitFor({ timeout: 10000 }); }
  async seeHeading(name) { await this.heading(name).first().waitFor({ timeout: 10000 }); }
  async toast(text) {
    await this.page.waitForFunction((t) => document.getElementById('toast').textContent === t, text, { timeout: 10000 })
      .catch(async () => {
        const now = await this.page.textContent('#toast');
        throw new Failure(`toast: got "${now}", wanted "${text}"`);
      });
    // Taken: the next check waits for a toast of its own, not this one still on screen (the
    // real commands take time, so a second "Saved." may still be on its way).
    await this.page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  }
  async errorLine() {
    const handle = await this.page.waitForFunction(() => {
      const line = [...document.querySelectorAll('.error-line')].find((el) => el.textContent !== '');
      return line ? line.textContent : null;
    }, null, { timeout: 10000 });
    return handle.jsonValue();
  }
  async focusedText() {
    return this.page.evaluate(() => {
      const el = document.activeElement;
      if (!el) return '';
      if (el.labels && el.labels[0]) return `label:${el.labels[0].textContent}`;
      return el.getAttribute('aria-label') || el.textContent;
    });
  }
  calls(command) {
    return this.page.evaluate((c) => window.__harness.calls.filter((x) => x.command === c).map((x) => x.args), command);
  }
  async modalOpen() { return this.page.evaluate(() => document.getElementById('modal-root').children.length > 0); }
  // A form control by its label (the kind toggle's radio buttons share some labels, and the
  // detail pane's notes box is named like the notes field).
  async field(label) { return this.page.getByLabel(label, { exact: true }).and(this.page.locator('input:not([type="radio"]), select, textarea')); }
}

async function runFlows(flows, options) {
  fs.mkdirSync(options.outDir, { recursive: true });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_FLAGS });
  const forget = closeOnSignal(() => browser.close());
  const results = [];
  try {
    for (const [name, body, flowOptions] of flows) {
      if (options.only && !options.only.includes(name)) continue;
      const started = Date.now();
      let backend = null;
      let pageServer = null;
      let context = null;
      // A flow's `prepare` starts what its test server needs from outside: {env, close}.
      let prepared = null;
      try {
        if (flowOptions && flowOptions.prepare) prepared = await flowOptions.prepare();
        backend = await startBackend(options.server, prepared ? prepared.env : {});
        pageServer = await startPageServer(UI_DIR, backend);
        context = await browser.newContext({ viewport: { width: SIZES[1][0], height: SIZES[1][1] } });
        const page = await context.newPage();
        const consoleErrors = [];
        page.on('pageerror', (error) => consoleErrors.push(error.message));
        await page.addInitScript(BRIDGE);
        if (flowOptions && flowOptions.clock) await page.clock.install({ time: new Date('2026-12-16T10:00:00Z') });
        await page.goto(pageServer.url);
        await page.evaluate(() => window.__harness.ready);
        await page.waitForFunction(() => document.getElementById('app').children.length > 0);
        const flow = new Flow(name, page, backend, options.outDir);
        flow.prepared = prepared;
        await body(flow);
        const violations = await page.evaluate(() => window.__harness.violations);
        expect(violations.length === 0, `content security policy violations: ${violations.join('; ')}`);
        expect(consoleErrors.length === 0, `script errors: ${consoleErrors.join('; ')}`);
        results.push({ name, ok: true, ms: Date.now() - started, notes: flow.notes });
        console.log(`PASS ${name} (${Date.now() - started} ms)`);
      } catch (error) {
        results.push({ name, ok: false, error });
        console.log(`FAIL ${name}: ${error instanceof Failure ? error.message : error.stack}`);
        if (context) {
          const page = context.pages()[0];
          if (page) await page.screenshot({ path: path.join(options.outDir, `FAILED-${name}.png`) }).catch(() => {});
        }
      } finally {
        if (context) await context.close();
        if (pageServer) await pageServer.close();
        if (backend) await backend.stop();
        if (prepared) await prepared.close();
        // What the flow left, also where it failed before it could stop or remove it.
        removeAll();
      }
    }
  } finally {
    forget();
    await browser.close();
  }
  return results;
}

module.exports = { runFlows, expect, expectEqual, Failure, REPO };
