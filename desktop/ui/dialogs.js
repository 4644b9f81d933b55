// The toast, the modal dialog (one at a time, the keyboard kept inside it) and the confirmation box.
import { appEl, h, modalRoot, randomId, toastEl } from './dom.js';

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
    }, builder(close));
    const heading = dialog.querySelector('h2');
    if (heading) heading.id = headingId;
    modalRoot.replaceChildren(h('div', { class: 'backdrop' }, dialog));
    appEl.inert = true;
    modalClose = close;
    const first = dialog.querySelector('[data-autofocus]') ||
      dialog.querySelector('input, select, textarea, button');
    if (first) first.focus();
  });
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
