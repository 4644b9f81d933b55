// The page's element helpers: elements built from plain DOM with text nodes only, so that every
// text from a file, a login or the application goes in as text.

export const appEl = document.getElementById('app');
export const toastEl = document.getElementById('toast');
export const modalRoot = document.getElementById('modal-root');

export function put(el, ...kids) {
  for (const kid of kids) {
    if (kid === null || kid === undefined || kid === false) continue;
    if (Array.isArray(kid)) put(el, ...kid);
    else if (kid instanceof Node) el.appendChild(kid);
    else el.appendChild(document.createTextNode(String(kid)));
  }
  return el;
}

export function replaceKids(el, ...kids) {
  el.replaceChildren();
  return put(el, ...kids);
}

export function h(tag, attrs, ...kids) {
  const el = document.createElement(tag);
  let value;
  for (const [name, v] of Object.entries(attrs || {})) {
    if (v === false || v === null || v === undefined) continue;
    if (name.startsWith('on')) el.addEventListener(name.slice(2), v);
    else if (name === 'class') el.className = v;
    else if (name === 'value') value = v;
    else if (v === true) el.setAttribute(name, '');
    else el.setAttribute(name, String(v));
  }
  put(el, kids);
  // A select's value can only be chosen once its options are in.
  if (value !== undefined) el.value = value;
  return el;
}

export const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// An element id for binding a label to its input; 32 symbols, so every byte maps evenly.
export function randomId() {
  const symbols = 'abcdefghijklmnopqrstuvwxyz234567';
  const bytes = crypto.getRandomValues(new Uint8Array(10));
  return 'f' + Array.from(bytes, (b) => symbols[b & 31]).join('');
}

export function timeOf(rfc3339) {
  const when = new Date(rfc3339);
  if (Number.isNaN(when.getTime())) return rfc3339;
  return when.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
}
