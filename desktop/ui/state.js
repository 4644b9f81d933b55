// What the page keeps between redraws, the one way to another screen, and the redraw itself.
// Everything else comes from the application: the page redraws from get_state and keeps no
// second copy of it.
import { call } from './calls.js';
import { isModalOpen } from './dialogs.js';
import { appEl, replaceKids } from './dom.js';

export const ui = {
  appState: null, // the last AppStateView
  view: { name: 'home' },
  selectedId: null,
  shownLogin: null, // the EntryView last shown for selectedId
  query: '',
  welcomed: false,
  revealTimer: null,
};

let drawScreen = null; // the current screen's elements from the state; set by the entry point
let drawn = { view: null, step: undefined }; // the flow and step the last redraw showed

export function setScreens(screen) {
  drawScreen = screen;
}

export async function refresh() {
  ui.appState = await call('get_state');
  render();
}

// Redraws the screen. The control that had the focus (or the one named by focusKey, for a
// control that was disabled while its change loaded) gets it back when it is drawn again.
// The first control is marked data-autofocus, not autofocus: WebKit may apply the latter
// long after drawing, pulling the focus out of a box the user is typing in.
export function render(focusKey) {
  const focused = document.activeElement;
  const key = focusKey || (focused && focused.dataset ? focused.dataset.key : undefined);
  clearTimeout(ui.revealTimer);
  replaceKids(appEl, drawScreen());
  // Another screen, or the next step of a flow, opens at its top: the window would otherwise
  // keep the scroll position of what it showed before. A redraw of the same step keeps it.
  if (ui.view !== drawn.view || ui.view.step !== drawn.step) window.scrollTo(0, 0);
  drawn = { view: ui.view, step: ui.view.step };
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
export function show(next, { redraw = true } = {}) {
  ui.view = next;
  if (redraw) render();
}

export function isVault() {
  return ui.appState.mode === 'vault';
}
