// The login list of the main screen.
import { h, replaceKids } from './dom.js';
import { selectLogin, ui } from './state.js';

// The login list draws only the rows in view (plus a margin), so that 10,000 logins cost
// no more than a screenful; every row is still one button, reached by scrolling or with
// the arrow keys, and one of them is in the tab order.
const ROW_HEIGHT = 64; // px; the height of button.entry in the style sheet
const ROW_MARGIN = 8;

export function entryList(onPick, onLeaveTop) {
  const rowsEl = h('div', { class: 'entry-rows' });
  const spacer = h('div', { class: 'entry-spacer' }, rowsEl);
  const el = h('div', { class: 'entry-list', role: 'group', 'aria-label': 'Logins' }, spacer);
  let rows = [];
  let first = 0;
  let last = 0;
  let current = 0; // the row in the tab order

  const button = (row, index) => {
    const second = row.site && row.username ? `${row.site} · ${row.username}` : row.site || row.username;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = row.id === ui.selectedId ? 'entry selected' : 'entry';
    b.tabIndex = index === current ? 0 : -1;
    b.dataset.index = String(index);
    if (row.id === ui.selectedId) b.setAttribute('aria-current', 'true');
    const title = document.createElement('span');
    title.className = 'entry-title';
    title.textContent = row.title;
    b.appendChild(title);
    const sub = document.createElement('span');
    sub.className = 'entry-sub';
    sub.textContent = second;
    b.appendChild(sub);
    return b;
  };

  const draw = (force) => {
    if (rows.length === 0) return;
    const height = el.clientHeight || window.innerHeight;
    const from = Math.max(0, Math.floor(el.scrollTop / ROW_HEIGHT) - ROW_MARGIN);
    const to = Math.min(rows.length, Math.ceil((el.scrollTop + height) / ROW_HEIGHT) + ROW_MARGIN);
    if (!force && from === first && to === last) return;
    if (current < from || current >= to) current = from;
    const focusedIndex = el.contains(document.activeElement) && document.activeElement.dataset.index;
    first = from;
    last = to;
    const fragment = document.createDocumentFragment();
    for (let i = from; i < to; i++) fragment.appendChild(button(rows[i], i));
    rowsEl.style.transform = `translateY(${from * ROW_HEIGHT}px)`;
    rowsEl.replaceChildren(fragment);
    if (focusedIndex !== undefined && focusedIndex !== false) {
      const again = rowsEl.querySelector(`[data-index="${focusedIndex}"]`);
      if (again) again.focus();
    }
  };

  // A new list starts at its top, whatever the last one was scrolled to. The same list drawn
  // again (`place`: {scrollTop, row}) stays where the user left it, with the selected login
  // in view and the focus back on the row that had it.
  const show = (items, place) => {
    rows = items;
    current = 0;
    first = 0;
    last = 0;
    el.dataset.count = String(rows.length);
    spacer.style.height = `${rows.length * ROW_HEIGHT}px`;
    el.scrollTop = place ? place.scrollTop : 0;
    rowsEl.replaceChildren();
    if (rows.length === 0) return;
    const selected = rows.findIndex((row) => row.id === ui.selectedId);
    if (place && selected >= 0) scrollToRow(selected);
    draw(true);
    const focusLost = document.activeElement === null || document.activeElement === document.body;
    if (place && place.row !== null && focusLost) focusRow(place.row);
  };

  // Scrolls the list as little as it takes for the row to be in view.
  const scrollToRow = (index) => {
    const top = index * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  };

  const note = (text) => {
    rows = [];
    el.dataset.count = '0';
    spacer.style.height = '';
    rowsEl.style.transform = '';
    replaceKids(rowsEl, h('p', { class: 'list-note' }, text));
  };

  // Moves the keyboard focus to a row (the tab-order row when index is null).
  const focusRow = (index) => {
    if (rows.length === 0) return false;
    const target = Math.min(Math.max(index === null ? current : index, 0), rows.length - 1);
    scrollToRow(target);
    current = target;
    draw(true);
    const b = rowsEl.querySelector(`[data-index="${target}"]`);
    if (b) b.focus();
    return true;
  };

  el.addEventListener('scroll', () => draw(false), { passive: true });
  new ResizeObserver(() => draw(false)).observe(el);
  el.addEventListener('click', (event) => {
    const b = event.target.closest('button.entry');
    if (!b) return;
    const index = Number(b.dataset.index);
    selectLogin(rows[index].id);
    current = index;
    draw(true);
    const again = rowsEl.querySelector(`[data-index="${index}"]`);
    if (again) again.focus();
    onPick();
  });
  el.addEventListener('keydown', (event) => {
    const b = event.target.closest('button.entry');
    if (!b) return;
    const index = Number(b.dataset.index);
    const page = Math.max(1, Math.floor(el.clientHeight / ROW_HEIGHT) - 1);
    const moves = { ArrowDown: index + 1, ArrowUp: index - 1, PageDown: index + page, PageUp: index - page, Home: 0, End: rows.length - 1 };
    if (!(event.key in moves)) return;
    event.preventDefault();
    if (event.key === 'ArrowUp' && index === 0) onLeaveTop();
    else focusRow(moves[event.key]);
  });

  // Draws the rows again, for a selection that changed without a click.
  const mark = () => {
    if (rows.length > 0) draw(true);
  };

  return { el, show, note, focusRow, mark };
}
