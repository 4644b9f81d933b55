// What every step of the spreadsheet wizard shares: its step line, its Cancel button and its
// scrolling tables.
import { call } from './calls.js';
import { h } from './dom.js';
import { show, ui } from './state.js';

export function stepLine(n) {
  return h('p', { class: 'step-line' }, `Step ${n} of ${ui.view.purpose === 'import' ? 3 : 2}`);
}

export function cancelWizardButton() {
  const flow = ui.view;
  return h('button', {
    type: 'button',
    onclick: async () => {
      try {
        await call('cancel_pending');
      } catch {
        return;
      }
      if (ui.view !== flow) return;
      show({ name: flow.purpose === 'import' ? 'settings' : 'home' });
    },
  }, 'Cancel');
}

// A table in a box that scrolls sideways when a long word cannot fit; the keyboard reaches
// the box, so that its hidden part can be scrolled into view without a mouse.
export function scrollingTable(label, table) {
  return h('div', { class: 'table-wrap', role: 'region', 'aria-label': label, tabindex: '0' }, table);
}
