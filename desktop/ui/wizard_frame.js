// What every step of the spreadsheet wizard shares: its step line, its Cancel button, its
// scrolling tables and their cells for texts from the file.
import { call } from './calls.js';
import { h } from './dom.js';
import { VIEW, showView, ui } from './state.js';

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
      showView({ name: flow.purpose === 'import' ? VIEW.settings : VIEW.home });
    },
  }, 'Cancel');
}

// A table in a box that scrolls sideways when a long word cannot fit; the keyboard reaches
// the box, so that its hidden part can be scrolled into view without a mouse.
export function scrollingTable(label, table) {
  return h('div', { class: 'table-wrap', role: 'region', 'aria-label': label, tabindex: '0' }, table);
}

// A cell for a text from the file: one line, cut with an ellipsis when it is longer than its
// column, so that one long value cannot widen the table or stretch its row. The cell keeps the
// whole text for screen readers and shows it on hover; right-to-left text is laid out (and cut
// at its end) in its own direction.
export function cutCell(text) {
  return h('td', { class: 'cut', title: text, dir: 'auto' }, text);
}
