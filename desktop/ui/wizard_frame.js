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
// the box, so that its hidden part can be scrolled into view without a mouse. Its cells of
// text from the file are fitted to their columns whenever the table's width changes.
export function scrollingTable(label, table) {
  new ResizeObserver(() => fitValueCells(table)).observe(table.tHead);
  return h('div', { class: 'table-wrap', role: 'region', 'aria-label': label, tabindex: '0' }, table);
}

// A cell for a text from the file. It wraps onto up to three lines, so that an ordinary name,
// address or username shows whole; a text longer than that shows its beginning and its end
// (fitValueCells), so that two texts that differ only at their end, as sign-in addresses do,
// still look different, and no single text can stretch its row. The cell holds the whole text
// once for screen readers; it shows it on hover, and a cut one joins the keyboard's order and,
// while it has the focus, shows the whole text in its three lines, scrolled by the arrow keys.
// Right-to-left text is laid out in its own direction.
export function cutCell(text) {
  // One word (an address, a username) fills its lines to the edge; words keep together.
  // Scrolled by the keys, the text goes back to its beginning when the focus leaves.
  return h('td', { class: 'cut', title: text }, h('span', {
    class: /\s/u.test(text.trim()) ? 'value' : 'value one-word',
    dir: 'auto',
    onblur: (event) => { event.target.scrollTop = 0; },
  }, text));
}

const RIGHT_TO_LEFT = /^[^\p{L}]*[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}]/u;
// About what the first line of a narrow column shows, and what the line with the end shows.
const SEEN_AT_START = 12;
const SEEN_AT_END = 12;

// For each text, how long a beginning it shares with another text of the list: where it
// starts to differ from the one most like it. Neighbours in sorted order share the longest.
function sharedBeginnings(texts) {
  const order = texts.map((_, i) => i).sort((a, b) => (texts[a] < texts[b] ? -1 : texts[a] > texts[b] ? 1 : 0));
  const shared = texts.map(() => 0);
  for (let k = 1; k < order.length; k++) {
    const [a, b] = [texts[order[k - 1]], texts[order[k]]];
    let n = 0;
    while (n < a.length && a[n] === b[n]) n += 1;
    shared[order[k - 1]] = Math.max(shared[order[k - 1]], n);
    shared[order[k]] = Math.max(shared[order[k]], n);
  }
  return shared;
}

// The second line of a cut text: its end; or, when it shares its beginning and its end with
// another text of its column, the part where the two part ways. The line is laid out whole and
// held at the side to keep, its other side cut under an ellipsis mark (text-overflow cannot cut
// a line at its front in every engine). A copy that screen readers skip.
function secondLine(text, shared) {
  const rightToLeft = RIGHT_TO_LEFT.test(text);
  const fromEnd = shared < SEEN_AT_START || shared >= text.length - SEEN_AT_END;
  const shown = fromEnd ? text : `…${text.slice(shared - 6)}`;
  // The side where the text is cut: its beginning's side when it shows its end.
  const cutLeft = fromEnd !== rightToLeft;
  const mark = h('span', { class: `cut-mark ${cutLeft ? 'left' : 'right'}` }, '…');
  return h('span', {
    class: `value-end${cutLeft ? ' keep-right' : ''}`, 'aria-hidden': 'true', dir: 'ltr',
  }, cutLeft && mark, h('bdi', null, shown), !cutLeft && mark);
}

// Marks the cells whose text does not fit its lines as cut: such a cell adds a second line
// and its text joins the keyboard's order. One layout for the whole table: all the writes,
// then all the reads, then the writes they call for.
function fitValueCells(table) {
  const cells = [...table.querySelectorAll('td.cut')];
  for (const cell of cells) cell.classList.remove('long');
  const cut = new Set(cells.filter((cell) => cell.firstChild.scrollHeight > cell.firstChild.clientHeight + 1));
  const columns = new Map();
  for (const cell of cells) {
    if (!columns.has(cell.cellIndex)) columns.set(cell.cellIndex, []);
    columns.get(cell.cellIndex).push(cell);
  }
  for (const column of columns.values()) {
    const fresh = column.some((cell) => cut.has(cell) && !cell.querySelector('.value-end'));
    const shared = fresh ? sharedBeginnings(column.map((cell) => cell.title)) : [];
    column.forEach((cell, i) => {
      const value = cell.firstChild;
      if (!cut.has(cell)) {
        value.removeAttribute('tabindex');
        return;
      }
      if (!cell.querySelector('.value-end')) cell.append(secondLine(cell.title, shared[i]));
      cell.classList.add('long');
      value.tabIndex = 0;
    });
  }
}
