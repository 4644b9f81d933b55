// The page's entry point: draws the screen for the state and the view, follows the
// application's events, reports activity, and draws the first screen.
// Everything shown comes from the application through window.shell; the page keeps only what
// it needs to draw the current screen.
import { browserStepScreen } from './browser.js';
import { call, errorText } from './calls.js';
import { closeModal, isModalOpen } from './dialogs.js';
import { appEl, h, modalRoot, replaceKids } from './dom.js';
import { keepFocusInView } from './focus_in_view.js';
import { page } from './forms.js';
import { generatorScreen } from './generator.js';
import { mainScreen } from './main_screen.js';
import { restoreScreen } from './restore.js';
import { settingsScreen } from './settings.js';
import { wizardScreen } from './spreadsheet_wizard.js';
import {
  VIEW, isVault, refresh, render, selectLogin, setScreens, showView, ui,
} from './state.js';
import { vaultUnlockScreen, workbookErrorScreen, workbookUnlockScreen } from './unlock.js';
import { vaultCreateScreen } from './vault_create.js';
import { chooserScreen, welcomeScreen } from './welcome.js';

const PING_MS = 20000;

let lastPing = 0;

function screen() {
  if (!ui.appState.onboarded && !ui.welcomed) return welcomeScreen();
  switch (ui.view.name) {
    case VIEW.excelSetup: return wizardScreen();
    case VIEW.vaultCreate: return vaultCreateScreen();
    case VIEW.vaultOpen: return vaultUnlockScreen(true);
    case VIEW.restore: return restoreScreen();
  }
  if (ui.appState.lock === 'setup') return chooserScreen();
  if (ui.appState.lock === 'locked') return isVault() ? vaultUnlockScreen(false) : workbookUnlockScreen();
  if (ui.appState.lock === 'error') return workbookErrorScreen();
  switch (ui.view.name) {
    case VIEW.browserStep: return browserStepScreen();
    case VIEW.settings: return settingsScreen();
    case VIEW.generator: return generatorScreen();
    case VIEW.importFile: return wizardScreen();
    default: return mainScreen();
  }
}

async function onStateChanged() {
  const before = ui.appState ? ui.appState.lock : null;
  try {
    await refresh({ redraw: false });
  } catch {
    return;
  }
  if (ui.appState.lock !== before) {
    if (ui.appState.lock !== 'unlocked') {
      selectLogin(null);
      closeModal();
      if (ui.view.name !== VIEW.restore) showView({ name: VIEW.home }, { redraw: false });
    }
    render();
  } else if (ui.view.name === VIEW.browserStep) {
    render();
  } else if (!isModalOpen() && ui.view.name === VIEW.home && appEl.querySelector('.status-line')) {
    render();
  }
}

function onProgress(percent) {
  for (const slot of document.querySelectorAll('.progress-slot')) slot.textContent = `${percent}%`;
}

async function onWindowFocus() {
  if (!ui.appState || isModalOpen()) return;
  if (ui.view.name !== VIEW.home && ui.view.name !== VIEW.browserStep) return;
  const shown = ui.view;
  const welcomedBefore = ui.welcomed;
  try {
    await refresh({ redraw: false });
  } catch {
    return;
  }
  // The user may have moved on into a form while the answer was on its way: a redraw now
  // would throw away what they typed.
  if (ui.view === shown && ui.welcomed === welcomedBefore && !isModalOpen()) render();
}

function ping() {
  const now = Date.now();
  if (now - lastPing <= PING_MS) return;
  lastPing = now;
  call('activity').catch(() => {});
}

function start() {
  setScreens(screen);
  // Escape also closes a dialog when the focus has left it (for example to the body).
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isModalOpen() && !modalRoot.contains(event.target)) closeModal();
  });
  keepFocusInView();
  window.shell.listen('state-changed', onStateChanged);
  window.shell.listen('update-progress', onProgress);
  window.addEventListener('focus', onWindowFocus);
  for (const type of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart']) {
    document.addEventListener(type, ping, { passive: true, capture: true });
  }
  refresh().catch((failure) => {
    replaceKids(appEl, page(
      h('h1', null, 'Ashvelins couldn’t start'),
      h('p', { class: 'notice error' }, errorText(failure))));
  });
}

start();
