// The browser step, the buttons that open the extension's store pages, and the connection line.
import { call } from './calls.js';
import { toast } from './dialogs.js';
import { h, put, replaceKids } from './dom.js';
import { page, withButton } from './forms.js';
import { refreshHome, ui } from './state.js';

let browserApps = null; // the answer of browser_apps, once known
let browserAppsLoading = null;

export function browserButtons() {
  const holder = h('div', { class: 'browser-buttons' });
  const draw = (apps) => {
    const found = apps.filter((app) => app.found);
    if (found.length === 0) {
      replaceKids(holder, h('p', null, 'Ashvelins didn’t find Chrome, Edge or Firefox on this computer. You can add the extension later from Settings.'));
      return;
    }
    replaceKids(holder, found.map((app) => {
      if (!app.store_url) {
        return h('div', { class: 'browser-row' },
          h('button', { type: 'button', disabled: true }, `Add to ${app.name}`),
          h('span', { class: 'small muted' }, `Not in ${app.name}’s add-on store yet.`));
      }
      const add = h('button', {
        type: 'button', class: 'primary',
        onclick: () => withButton(add, null, async () => {
          await call('browser_open_store', { browser: app.id });
          toast(`Opened the extension’s store page in ${app.name}.`);
        }),
      }, `Add to ${app.name}`);
      return h('div', { class: 'browser-row' }, add);
    }));
  };
  if (browserApps) {
    draw(browserApps);
    return holder;
  }
  put(holder, h('p', { class: 'muted' }, 'Looking for browsers…'));
  loadBrowserApps().then((apps) => {
    if (holder.isConnected) draw(apps);
  });
  return holder;
}

// The installed browsers, asked once per run; a failed answer is not kept.
export function loadBrowserApps() {
  if (browserApps) return Promise.resolve(browserApps);
  if (!browserAppsLoading) {
    browserAppsLoading = call('browser_apps').then((apps) => {
      browserApps = apps;
      return apps;
    }).catch(() => []).finally(() => {
      browserAppsLoading = null;
    });
  }
  return browserAppsLoading;
}

export function connectionLine() {
  const words = [];
  if (ui.appState.extensions_seen.includes('chrome')) words.push('Chrome or Edge');
  if (ui.appState.extensions_seen.includes('firefox')) words.push('Firefox');
  if (words.length > 0) {
    return h('p', { class: 'notice ok connection' }, `✓ Connected. The extension in ${words.join(' and ')} is talking to Ashvelins.`);
  }
  return h('p', { class: 'muted connection' }, 'Waiting for the extension. After you add it, click its Ashvelins button once so it can connect.');
}

export function browserStepScreen() {
  const done = ui.appState.extensions_seen.length > 0;
  const finish = h('button', {
    type: 'button', class: done ? 'primary' : null,
    onclick: () => withButton(finish, null, async () => {
      await call('finish_browser_step');
      await refreshHome();
    }),
  }, done ? 'Done' : 'Skip for now');
  return page(
    h('h1', null, 'Add Ashvelins to your browser'),
    h('p', null, 'The Ashvelins extension fills your logins into websites when you ask it to. It gets them from this app, so it works only while Ashvelins is open and unlocked. It never asks for your master password.'),
    h('section', { class: 'card' },
      browserButtons(),
      h('ol', { class: 'steps' },
        h('li', null, 'On the store page, click “Add to Chrome”. In Edge, first click “Allow extensions from other stores” if asked, then “Get”.'),
        h('li', null, 'Pin the extension: click the puzzle-piece button next to the address bar, then the pin beside Ashvelins.'),
        h('li', null, 'Click the Ashvelins button once. This page will say when it’s connected.'))),
    connectionLine(),
    h('div', { class: 'actions' }, finish));
}
