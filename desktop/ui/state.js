// What the page keeps between redraws and the only ways to change it, the one fetch of the
// application's state, the way to another screen, and the redraw itself. Everything else comes
// from the application: the page redraws from get_state and keeps no second copy of it.
import { call } from './calls.js';
import { isModalOpen } from './dialogs.js';
import { appEl, replaceKids } from './dom.js';

// The page's screens and flows; a view is { name, …what its flow has gathered so far }.
export const VIEW = Object.freeze({
  home: 'home',
  browserStep: 'browser-step',
  settings: 'settings',
  generator: 'generator',
  excelSetup: 'excel-setup',
  importFile: 'import',
  vaultCreate: 'vault-create',
  vaultOpen: 'vault-open',
  restore: 'restore',
});

const state = {
  appState: null, // the last AppStateView
  view: { name: VIEW.home },
  selectedId: null,
  shownLogin: null, // the EntryView last shown for selectedId
  query: '',
  welcomed: false,
  revealTimer: null,
};

// The state for reading, anywhere; it changes only through the functions of this module.
export const ui = Object.freeze({
  get appState() { return state.appState; },
  get view() { return state.view; },
  get selectedId() { return state.selectedId; },
  get shownLogin() { return state.shownLogin; },
  get query() { return state.query; },
  get welcomed() { return state.welcomed; },
});

let drawScreen = null; // the current screen's elements from the state; set by the entry point
let drawn = { view: null, step: undefined }; // the flow and step the last redraw showed

export function setScreens(screen) {
  drawScreen = screen;
}

// The one fetch of the application's state. Redraws unless told not to, and answers the
// state it replaced.
export async function refresh({ redraw = true } = {}) {
  const next = await call('get_state');
  const replaced = state.appState;
  state.appState = next;
  if (redraw) render();
  return replaced;
}

// Back to the logins after the application changed its state: the redraw waits for the new
// state, which may call for another screen.
export async function refreshHome() {
  showView({ name: VIEW.home }, { redraw: false });
  await refresh();
}

// Where the state sends the user, decided before anything is drawn: an open vault or
// spreadsheet shows the browser step in place of the logins until that step is done.
function settleView() {
  const app = state.appState;
  const open = (app.onboarded || state.welcomed) && app.lock === 'unlocked';
  if (open && state.view.name === VIEW.home && !app.browser_step_done) state.view = { name: VIEW.browserStep };
}

// Redraws the screen. The control that had the focus (or the one named by focusKey, for a
// control that was disabled while its change loaded) gets it back when it is drawn again.
// The first control is marked data-autofocus, not autofocus: WebKit may apply the latter
// long after drawing, pulling the focus out of a box the user is typing in.
export function render(focusKey) {
  const focused = document.activeElement;
  const key = focusKey || (focused && focused.dataset ? focused.dataset.key : undefined);
  stopRevealTimer();
  settleView();
  replaceKids(appEl, drawScreen());
  // Another screen, or the next step of a flow, opens at its top: the window would otherwise
  // keep the scroll position of what it showed before. A redraw of the same step keeps it.
  if (state.view !== drawn.view || state.view.step !== drawn.step) window.scrollTo(0, 0);
  drawn = { view: state.view, step: state.view.step };
  const again = key && appEl.querySelector(`[data-key="${key}"]`);
  const first = appEl.querySelector('[data-autofocus]');
  if (isModalOpen()) return;
  if (again) again.focus();
  else if (first) focusUnderHeading(first);
}

// A screen is read from its heading: its first control is scrolled into view only as far as
// the heading stays in the window.
function focusUnderHeading(control) {
  control.focus({ preventScroll: true });
  const box = control.getBoundingClientRect();
  const heading = appEl.querySelector('h1');
  const top = heading ? Math.min(heading.getBoundingClientRect().top, box.top) : box.top;
  const below = box.bottom - document.documentElement.clientHeight;
  if (top < 0) window.scrollBy(0, top);
  else if (below > 0) window.scrollBy(0, Math.min(below, top));
}

// Every change of screen goes through here. A change that a refresh follows at once skips
// the redraw: the refresh draws the new screen from the new state.
export function showView(next, { redraw = true } = {}) {
  state.view = next;
  if (redraw) render();
}

// Moves a flow on to another step; the screen follows while the flow is still the one shown.
export function showStep(flow, step, focusKey) {
  flow.step = step;
  if (state.view === flow) render(focusKey);
}

export function selectLogin(id) {
  state.selectedId = id;
}

// Kept so that a login can be found again when a read of the spreadsheet renumbers its ids.
export function rememberShownLogin(entry) {
  state.shownLogin = entry;
}

export function setQuery(text) {
  state.query = text;
}

export function finishWelcome() {
  state.welcomed = true;
  render();
}

// A shown password is masked again after a while, or at once when the screen is redrawn.
export function startRevealTimer(mask, ms) {
  clearTimeout(state.revealTimer);
  state.revealTimer = setTimeout(mask, ms);
}

export function stopRevealTimer() {
  clearTimeout(state.revealTimer);
}

export function isVault() {
  return state.appState.mode === 'vault';
}
