// The toast, the modal dialog (one at a time, the keyboard kept inside it) and the confirmation box.
import { appEl, h, modalRoot, put, randomId, toastEl } from './dom.js';

const TOAST_MS = 5000;

let toastTimer = null;

let modalClose = null;

export function isModalOpen() {
  return modalClose !== null;
}

export function closeModal() {
  if (modalClose) modalClose(undefined);
}

export function toast(text) {
  toastEl.textContent = text;
  toastEl.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastEl.hidden = true;
    toastEl.textContent = '';
  }, TOAST_MS);
}

const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href]';

export function modal(builder) {
  if (modalClose) modalClose(undefined);
  return new Promise((resolve) => {
    const before = document.activeElement;
    let open = true;
    const close = (value) => {
      if (!open) return;
      open = false;
      modalClose = null;
      modalRoot.replaceChildren();
      appEl.inert = false;
      resolve(value);
      if (before && before.isConnected) before.focus();
    };
    const headingId = randomId();
    const dialog = h('div', {
      class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': headingId,
      onkeydown: (event) => {
        if (event.key === 'Escape') {
          event.preventDefault();
          close(undefined);
        } else if (event.key === 'Tab') {
          keepTabInside(dialog, event);
        }
      },
    }, framed(builder(close)));
    const heading = dialog.querySelector('h2');
    if (heading) heading.id = headingId;
    modalRoot.replaceChildren(h('div', { class: 'backdrop' }, dialog));
    markHiddenParts(dialog);
    appEl.inert = true;
    modalClose = close;
    const first = dialog.querySelector('[data-autofocus]') ||
      dialog.querySelector('input, select, textarea, button');
    if (first) first.focus();
  });
}

// The title stays at the top and the buttons (with the error line above them) at the bottom;
// what lies between scrolls when the window is too short for the whole dialog.
function framed(kids) {
  const parts = [...put(document.createDocumentFragment(), kids).childNodes];
  const is = (node, selector) => node instanceof Element && node.matches(selector);
  const head = parts.length > 0 && is(parts[0], 'h2') ? parts.shift() : null;
  let foot = parts.length;
  while (foot > 0 && is(parts[foot - 1], '.actions, .error-line')) foot--;
  const body = h('div', { class: 'modal-body' }, parts.slice(0, foot));
  return [head, body, h('div', { class: 'modal-foot' }, parts.slice(foot))];
}

// The scroll bar is an overlay that shows only while scrolling: a line under the title or over
// the buttons says that more of the dialog lies beyond it.
function markHiddenParts(dialog) {
  const body = dialog.querySelector('.modal-body');
  const mark = () => {
    dialog.classList.toggle('more-above', body.scrollTop > 1);
    dialog.classList.toggle('more-below', body.scrollTop + body.clientHeight < body.scrollHeight - 1);
  };
  body.addEventListener('scroll', mark, { passive: true });
  // The body's own size follows the window, its children's the fields (an opened panel).
  const watch = new ResizeObserver(mark);
  for (const el of [body, ...body.children]) watch.observe(el);
  mark();
}

function keepTabInside(dialog, event) {
  const all = [...dialog.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null);
  if (all.length === 0) return;
  const first = all[0];
  const last = all[all.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  }
}

export function confirmBox(title, texts, label, danger) {
  return modal((close) => [
    h('h2', null, title),
    [].concat(texts).map((text) => h('p', null, text)),
    h('div', { class: 'actions' },
      h('button', { type: 'button', onclick: () => close(false) }, 'Cancel'),
      h('button', { type: 'button', class: danger ? 'primary danger' : 'primary', onclick: () => close(true) }, label)),
  ]).then((answer) => answer === true);
}
