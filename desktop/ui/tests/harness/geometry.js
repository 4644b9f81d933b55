// Geometry of the page at its edges, measured the same way in Chromium (the page tests) and in
// the real window's WebKitGTK (desktop/tests/app_display_test.py): each check answers a list
// of problems, empty when the screen is right.
(() => {
  'use strict';
  const SLACK = 1;

  const box = (el) => el.getBoundingClientRect();

  function contentBox(el) {
    const r = box(el);
    const s = getComputedStyle(el);
    const px = (value) => parseFloat(value) || 0;
    return {
      left: r.left + px(s.borderLeftWidth) + px(s.paddingLeft),
      right: r.right - px(s.borderRightWidth) - px(s.paddingRight),
      top: r.top + px(s.borderTopWidth) + px(s.paddingTop),
      bottom: r.bottom - px(s.borderBottomWidth) - px(s.paddingBottom),
    };
  }

  function viewport() {
    const root = document.documentElement;
    return { left: 0, top: 0, right: root.clientWidth, bottom: root.clientHeight };
  }

  function inside(inner, outer) {
    return inner.left >= outer.left - SLACK && inner.right <= outer.right + SLACK &&
      inner.top >= outer.top - SLACK && inner.bottom <= outer.bottom + SLACK;
  }

  function overlap(a, b) {
    return {
      left: Math.max(a.left, b.left), right: Math.min(a.right, b.right),
      top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom),
    };
  }

  const where = (r) => `[${Math.round(r.left)}, ${Math.round(r.top)} to ${Math.round(r.right)}, ${Math.round(r.bottom)}]`;

  function windowScrolls(problems, { down }) {
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) problems.push(`the window scrolls sideways (${root.scrollWidth} > ${root.clientWidth})`);
    if (down && root.scrollHeight > root.clientHeight) problems.push(`the window scrolls down (${root.scrollHeight} > ${root.clientHeight})`);
  }

  // Whether a person sees the element, not something drawn over it, at its centre. The toast
  // goes by itself within seconds, so it does not count.
  function uncovered(el) {
    const r = box(el);
    const toast = document.getElementById('toast');
    const top = document.elementsFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)
      .find((hit) => !toast || !toast.contains(hit));
    return top !== undefined && el.contains(top);
  }

  function characterBoxes(el) {
    const boxes = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.length; i++) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        boxes.push(range.getBoundingClientRect());
      }
    }
    return boxes;
  }

  // Where the first letter of an element's text is drawn (clipped or not).
  function firstCharacterBox(el) {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const i = node.data.search(/\S/u);
      if (i < 0) continue;
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      return range.getBoundingClientRect();
    }
    return null;
  }

  // The generator's value: every character inside its box and in reading order (left to right,
  // each new line below the last one and starting at the box's left edge), every line but the
  // last filling the box; "↻" and "Copy" beside it in the window; no sideways scrolling.
  function generatorValue() {
    const problems = [];
    const output = document.querySelector('.generated');
    if (!output) return ['no generated value'];
    const area = contentBox(output);
    const chars = characterBoxes(output);
    if (chars.length === 0) problems.push('the value is empty');
    const lines = [];
    chars.forEach((r, i) => {
      if (!inside(r, area)) problems.push(`character ${i + 1} ${where(r)} lies outside the value's box ${where(area)}`);
      const previous = chars[i - 1];
      const sameLine = previous && Math.abs(r.top - previous.top) < SLACK;
      if (!previous || !sameLine) lines.push({ left: r.left, right: r.right, width: r.width });
      else lines[lines.length - 1].right = r.right;
      if (!previous) return;
      const inOrder = sameLine
        ? r.left >= previous.right - SLACK
        : r.top >= previous.bottom - SLACK && r.left <= area.left + SLACK;
      if (!inOrder) problems.push(`character ${i + 1} ${where(r)} does not follow character ${i} ${where(previous)}`);
    });
    lines.slice(0, -1).forEach((line, i) => {
      if (line.right < area.right - 2 * line.width) problems.push(`line ${i + 1} ends at ${Math.round(line.right)}, short of the box's edge ${Math.round(area.right)}`);
    });
    const buttons = [...output.parentElement.querySelectorAll('button')];
    const [again, copy] = buttons;
    if (!again || !copy) return problems.concat('the ↻ and Copy buttons are missing');
    const value = box(output);
    if (box(again).left < value.right - SLACK) problems.push('the ↻ button lies over the value');
    if (box(copy).left < box(again).right - SLACK) problems.push('Copy lies over the ↻ button');
    for (const b of buttons) {
      if (!inside(box(b), viewport())) problems.push(`"${b.textContent}" ${where(box(b))} lies outside the window`);
      if (Math.abs(box(b).top - value.top) > SLACK) problems.push(`"${b.textContent}" does not stand beside the value's top`);
    }
    windowScrolls(problems, { down: false });
    return problems.length > 8 ? problems.slice(0, 8).concat(`and ${problems.length - 8} more`) : problems;
  }

  // The main screen: the panes take the space under the lines above them down to the window's
  // bottom margin, and the window itself never scrolls.
  function mainScreenFits() {
    const problems = [];
    const screen = document.querySelector('.main-screen');
    const panes = document.querySelector('.panes');
    const list = document.querySelector('.entry-list');
    const detail = document.querySelector('.detail');
    if (!screen || !panes || !list || !detail) return ['not the main screen'];
    windowScrolls(problems, { down: true });
    const view = viewport();
    for (const [name, el] of [['list', list], ['detail pane', detail]]) {
      if (!inside(box(el), view)) problems.push(`the ${name} ${where(box(el))} reaches out of the window ${where(view)}`);
    }
    const above = [...screen.children].filter((el) => el !== panes && el.getClientRects().length > 0);
    const lowest = Math.max(...above.map((el) => box(el).bottom + (parseFloat(getComputedStyle(el).marginBottom) || 0)));
    if (box(panes).top < lowest - SLACK) problems.push(`the panes start at ${Math.round(box(panes).top)}, over the lines above them (down to ${Math.round(lowest)})`);
    const gap = view.bottom - Math.max(box(list).bottom, box(detail).bottom);
    if (gap > 24) problems.push(`${Math.round(gap)} px of the window left empty below the panes`);
    if (Math.abs(box(list).bottom - box(detail).bottom) > SLACK) problems.push('the list and the detail pane end at different heights');
    return problems;
  }

  // The detail pane: Edit and Delete (and any other buttons named) in view without scrolling
  // anything, a long title held to at most three lines, long notes scrolling in a box of their
  // own.
  function detailInReach(labels = ['Edit', 'Delete']) {
    const problems = [];
    const detail = document.querySelector('.detail');
    if (!detail) return ['no detail pane'];
    const shown = overlap(box(detail), viewport());
    for (const label of labels) {
      const button = [...detail.querySelectorAll('button')].find((b) => b.textContent === label);
      if (!button) problems.push(`no "${label}" button`);
      else if (!inside(box(button), shown) || !uncovered(button)) problems.push(`"${label}" ${where(box(button))} is out of view ${where(shown)}`);
    }
    const title = detail.querySelector('.detail-title');
    if (!title) return problems.concat('no title');
    const lineHeight = parseFloat(getComputedStyle(title).lineHeight);
    if (box(title).height > 3 * lineHeight + 2 * SLACK) problems.push(`the title takes ${Math.round(box(title).height)} px, more than three lines of ${lineHeight} px`);
    if (title.getAttribute('title') !== title.textContent) problems.push('the title’s whole text is not offered on hover');
    const notes = detail.querySelector('.notes');
    if (notes && notes.scrollHeight > notes.clientHeight + SLACK) {
      const scrolls = ['auto', 'scroll'].includes(getComputedStyle(notes).overflowY);
      if (!scrolls) problems.push('long notes are cut off instead of scrolling');
      if (notes.tabIndex < 0) problems.push('the keyboard cannot scroll the notes');
    }
    return problems;
  }

  // A dialog: inside the window; its title, its buttons and an error it shows in view and
  // uncovered whichever way its fields are scrolled; every control reached by scrolling the
  // dialog's own boxes. (The screen under it may be longer than the window.)
  function dialogInView() {
    const problems = [];
    const dialog = document.querySelector('[role="dialog"]');
    if (!dialog) return ['no dialog'];
    windowScrolls(problems, { down: false });
    const view = viewport();
    if (!inside(box(dialog), view)) problems.push(`the dialog ${where(box(dialog))} reaches out of the window ${where(view)}`);
    const shown = overlap(box(dialog), view);
    const title = dialog.querySelector('h2');
    if (!title) problems.push('no title');
    const rows = dialog.querySelectorAll('.actions');
    const buttons = rows.length > 0 ? [...rows[rows.length - 1].querySelectorAll('button')] : [];
    if (buttons.length === 0) problems.push('no buttons');
    const error = [...dialog.querySelectorAll('.error-line')].find((el) => el.textContent !== '');
    const kept = [[title, 'the title'], ...buttons.map((b) => [b, `"${b.textContent}"`]), [error, 'the error']]
      .filter(([el]) => el);
    const scrollers = [dialog, ...dialog.querySelectorAll('*')].filter((el) => el.scrollHeight > el.clientHeight + SLACK);
    const root = document.scrollingElement;
    const saved = [root.scrollTop, ...scrollers.map((el) => el.scrollTop)];
    for (const end of ['top', 'bottom']) {
      for (const el of scrollers) el.scrollTop = end === 'top' ? 0 : el.scrollHeight;
      for (const [el, name] of kept) {
        if (!inside(box(el), shown) || !uncovered(el)) problems.push(`${name} ${where(box(el))} is out of view ${where(shown)} with the dialog scrolled to the ${end}`);
      }
    }
    const controls = [...dialog.querySelectorAll('input, select, textarea, button')]
      .filter((el) => el.getClientRects().length > 0 && !el.classList.contains('visually-hidden'));
    for (const el of controls) {
      el.scrollIntoView({ block: 'nearest' });
      if (!inside(box(el), shown)) problems.push(`${el.textContent || el.type} ${where(box(el))} cannot be scrolled into view ${where(shown)}`);
    }
    root.scrollTop = saved[0];
    scrollers.forEach((el, i) => { el.scrollTop = saved[i + 1]; });
    return problems;
  }

  // The update banner stays a few lines tall: its notes show at most `lines` lines, and longer
  // notes scroll in a box of their own that the keyboard reaches.
  function bannerShort(lines) {
    const problems = [];
    const banner = document.querySelector('.banner');
    if (!banner) return ['no update banner'];
    const notes = banner.querySelector('.notes');
    if (!notes) return ['the banner shows no notes'];
    const lineHeight = parseFloat(getComputedStyle(notes).lineHeight);
    if (box(notes).height > lines * lineHeight + 2 * SLACK) problems.push(`the notes take ${Math.round(box(notes).height)} px, more than ${lines} lines of ${lineHeight} px`);
    if (notes.scrollHeight > notes.clientHeight + SLACK) {
      if (!['auto', 'scroll'].includes(getComputedStyle(notes).overflowY)) problems.push('long notes are cut off instead of scrolling');
      if (notes.tabIndex < 0) problems.push('the keyboard cannot scroll the notes');
    }
    return problems;
  }

  // A screen as it opens: its top heading in the window, and the control that has the focus
  // too where the two fit in it together; `fits`: the window does not scroll down.
  function opensInView(fits) {
    const problems = [];
    const view = viewport();
    const heading = document.querySelector('#app h1');
    if (!heading) return ['no top heading'];
    if (!inside(box(heading), view)) problems.push(`the heading ${where(box(heading))} lies outside the window ${where(view)} (scrolled ${Math.round(document.scrollingElement.scrollTop)} px)`);
    const focused = document.activeElement;
    const together = focused && box(focused).bottom - box(heading).top <= view.bottom;
    if (focused && focused !== document.body && together && !inside(box(focused), view)) problems.push(`the focused "${focused.textContent}" ${where(box(focused))} lies outside the window ${where(view)}`);
    windowScrolls(problems, { down: fits });
    return problems;
  }


  // A cell's text as screen readers get it: without the copies hidden from them.
  function spokenText(cell) {
    let text = '';
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.parentElement.closest('[aria-hidden="true"]')) text += node.data;
    }
    return text;
  }

  // The wizard's tables: no table wider than its box (so no column out of view), every
  // heading whole, every column of text from the file a fair share of the width, no text from
  // the file taller than about three lines, and every such text whole on hover and once for screen
  // readers; one that does not show whole shows its beginning (also in a right-to-left script)
  // and its end.
  function tablesFit() {
    const problems = [];
    windowScrolls(problems, { down: false });
    const tables = [...document.querySelectorAll('.table-wrap table')];
    if (tables.length === 0) return problems.concat('no table');
    for (const table of tables) {
      const name = `the ${table.className} table`;
      const wrap = table.closest('.table-wrap');
      if (wrap.scrollWidth > wrap.clientWidth + SLACK) problems.push(`${name} is ${wrap.scrollWidth} px wide in a box of ${wrap.clientWidth} px`);
      const heads = [...table.tHead.rows[0].cells];
      for (const th of heads) {
        if (th.scrollWidth > th.clientWidth + SLACK) problems.push(`the heading "${th.textContent}" of ${name} is cut`);
        if (!inside(box(th), box(wrap))) problems.push(`the column "${th.textContent}" of ${name} ${where(box(th))} lies outside its box ${where(box(wrap))}`);
      }
      const fair = box(table).width / heads.length / 2;
      const rows = [...table.tBodies[0].rows];
      heads.forEach((th, i) => {
        const fromFile = rows.some((row) => row.cells[i] && row.cells[i].classList.contains('cut'));
        if (fromFile && box(th).width < fair) problems.push(`the column "${th.textContent}" of ${name} is ${Math.round(box(th).width)} px, less than half an even share (${Math.round(fair)} px)`);
      });
      // (The import's warnings are the application's own short texts, shown whole.)
      rows.forEach((row, r) => {
        for (const cell of row.querySelectorAll('td.cut')) {
          const s = getComputedStyle(cell);
          const most = 3.5 * parseFloat(s.lineHeight);
          const tall = [...cell.children].reduce((sum, part) => sum + box(part).height, 0);
          if (tall > most) problems.push(`"${spokenText(cell).slice(0, 40)}" in row ${r + 1} of ${name} is ${Math.round(tall)} px tall, more than ${Math.round(most)} px`);
        }
      });
      for (const cell of table.querySelectorAll('td.cut')) {
        const text = spokenText(cell);
        if (cell.getAttribute('title') !== text) problems.push(`"${text.slice(0, 40)}" of ${name} is not offered whole on hover`);
        const seen = visibleText(cell);
        const ends = [...text].length > 12 ? [compact(text.slice(0, 4)), compact(text.slice(-4))] : [compact(text), compact(text)];
        // (Or, for a text that shares its beginning and its end with another, where they part.)
        if (seen !== compact(text) && !(seen.startsWith(ends[0]) && (seen.endsWith(ends[1]) || seen.includes('…')))) {
          problems.push(`"${text.slice(0, 40)}" of ${name} shows as "${seen.slice(0, 60)}", not its beginning and its end`);
        }
        // By its centre: WebKit draws a right-to-left letter at the cell's edge a pixel or two
        // past its content box; a text cut at its beginning lies a whole cell away.
        const first = firstCharacterBox(cell);
        const area = contentBox(cell);
        const centre = first && (first.left + first.right) / 2;
        if (first && (centre < area.left || centre > area.right)) {
          problems.push(`the beginning of "${text.slice(0, 40)}" of ${name} ${where(first)} is out of its cell ${where(area)}`);
        }
      }
    }
    return problems.length > 8 ? problems.slice(0, 8).concat(`and ${problems.length - 8} more`) : problems;
  }

  // A step of a flow as it opens: the window at its top, the heading, the step line and the
  // first table's headings and first row in view.
  function opensAtTop() {
    const problems = [];
    const root = document.scrollingElement;
    if (root.scrollTop > 0) problems.push(`the window is scrolled ${Math.round(root.scrollTop)} px down`);
    const view = viewport();
    const table = document.querySelector('.table-wrap table');
    const wanted = [['the heading', document.querySelector('#app h1')], ['the step line', document.querySelector('.step-line')]];
    if (table) wanted.push(['the column headings', table.tHead], ['the first row', table.tBodies[0].rows[0]]);
    for (const [what, el] of wanted) {
      if (!el) problems.push(`no ${what.replace(/^the /, '')}`);
      else if (!inside(box(el), view)) problems.push(`${what} ${where(box(el))} is out of view ${where(view)}`);
    }
    return problems;
  }

  // The focused control with its focus ring: the ring drawn (at least 4 px), and all of it in
  // the window, inside every box that clips it and under no bar that stays in place while the
  // page scrolls (the toast goes by itself, so it does not count).
  function focusShown() {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return [];
    const s = getComputedStyle(el);
    const name = `the focused ${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') || el.textContent || el.type || '').slice(0, 40)}"`;
    const width = s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineWidth) || 0;
    if (width < 4 - SLACK) return [`${name} has no focus ring`];
    const reach = Math.max(0, width + (parseFloat(s.outlineOffset) || 0));
    const r = box(el);
    const ring = { left: r.left - reach, right: r.right + reach, top: r.top - reach, bottom: r.bottom + reach };
    let shown = viewport();
    for (let a = el.parentElement; a && a !== document.body && a !== document.documentElement; a = a.parentElement) {
      const st = getComputedStyle(a);
      if (st.overflowX !== 'visible' || st.overflowY !== 'visible') shown = overlap(shown, box(a));
    }
    const toast = document.getElementById('toast');
    const bars = [...document.querySelectorAll('body *')].filter((bar) => bar !== toast && !bar.contains(el) &&
      bar.getClientRects().length > 0 && ['sticky', 'fixed'].includes(getComputedStyle(bar).position));
    // A control taller than the room between the bars shows its top.
    const room = { ...shown };
    for (const bar of bars) {
      if (box(bar).top > (shown.top + shown.bottom) / 2) room.bottom = Math.min(room.bottom, box(bar).top);
      else room.top = Math.max(room.top, box(bar).bottom);
    }
    if (ring.bottom - ring.top > room.bottom - room.top) ring.bottom = Math.max(ring.top, room.bottom);
    const problems = [];
    if (!inside(ring, shown)) problems.push(`${name}: its ring ${where(ring)} is cut off, only ${where(shown)} is shown`);
    for (const bar of bars) {
      const o = overlap(ring, box(bar));
      if (o.right - o.left > SLACK && o.bottom - o.top > SLACK) problems.push(`${name}: its ring ${where(ring)} lies under the ${bar.className || bar.tagName} ${where(box(bar))}`);
    }
    return problems;
  }

  // Which characters of a text node a person sees: those drawn whole inside `within` (a
  // cell's content box or the window) and every box between them that clips them, so not the
  // text behind an ellipsis, on a line cut off or in a visually hidden copy.
  function shownCharacters(node, within, upTo) {
    let area = within;
    for (let a = node.parentElement; a && a !== upTo; a = a.parentElement) {
      const st = getComputedStyle(a);
      if (st.display === 'none' || st.visibility === 'hidden') return Array.from(node.data, () => false);
      if (st.overflowX !== 'visible' || st.overflowY !== 'visible') area = overlap(area, box(a));
    }
    return Array.from({ length: node.length }, (_, i) => {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const r = range.getBoundingClientRect();
      return r.width > 0 && inside(r, area);
    });
  }

  // What the eye can compare: a blank where a line wraps is drawn nowhere.
  function compact(text) {
    return text.replace(/\s+/gu, '');
  }

  // The text of a cell that a person sees (when it is scrolled into view), in document order.
  function visibleText(cell) {
    let seen = '';
    const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const shown = shownCharacters(node, contentBox(cell), cell);
      seen += [...node.data].filter((_, i) => shown[i]).join('');
    }
    return compact(seen);
  }

  // The focused element's own text: which of its characters are seen now, by index.
  function focusedTextShown() {
    const el = document.activeElement;
    const node = el && el.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) return null;
    const shown = shownCharacters(node, viewport(), null).map((on, i) => on || /\s/u.test(node.data[i]));
    return { text: node.data, shown, scrolls: el.scrollHeight > el.clientHeight + SLACK };
  }

  // The cells of the wizard's tables that hold texts from the file, by table and column:
  // [table class, column heading, whole text, seen text, whether it is seen whole].
  function valueCells() {
    const cells = [];
    for (const table of document.querySelectorAll('.table-wrap table')) {
      const heads = [...table.tHead.rows[0].cells].map((th) => th.textContent);
      for (const row of table.tBodies[0].rows) {
        [...row.cells].forEach((cell, i) => {
          if (cell.querySelector('input, select, button') || cell.classList.contains('warnings')) return;
          const whole = spokenText(cell).trim();
          if (whole === '' || /^\d+$/.test(whole) && i < 2) return;
          const seen = visibleText(cell);
          cells.push([table.className, heads[i], whole, seen, seen === compact(whole)]);
        });
      }
    }
    return cells;
  }

  // The texts from the file in the wizard's tables: no two different ones of a column look the
  // same, and with `wholeUpTo`, each one of at most that many characters shows whole.
  function valuesToldApart(wholeUpTo = 0) {
    const problems = [];
    const byColumn = new Map();
    for (const [table, column, text, seen, shownWhole] of valueCells()) {
      const key = `${table} ${column}`;
      if (!byColumn.has(key)) byColumn.set(key, new Map());
      const texts = byColumn.get(key);
      if (texts.has(seen) && texts.get(seen) !== text) problems.push(`"${text.slice(0, 50)}" and "${texts.get(seen).slice(0, 50)}" both look like "${seen}" in ${key}`);
      texts.set(seen, text);
      if ([...text].length <= wholeUpTo && !shownWhole) problems.push(`"${text}" shows as "${seen}" in ${key}`);
    }
    return problems;
  }

  window.__geometry = {
    uncovered, generatorValue, mainScreenFits, detailInReach, dialogInView, bannerShort, opensInView,
    tablesFit, opensAtTop, focusShown, visibleText, valueCells, focusedTextShown, spokenText, valuesToldApart,
  };
})();
