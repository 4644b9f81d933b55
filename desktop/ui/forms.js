// Pieces the screens share: the page frame, labelled fields, password boxes with Show, error
// lines, buttons that wait for their command or answer Enter, the passcode options and the
// kind toggle.
import { errorText } from './calls.js';
import { toast } from './dialogs.js';
import { h, randomId } from './dom.js';

export function quiet(input) {
  input.setAttribute('autocomplete', input.getAttribute('autocomplete') || 'off');
  input.setAttribute('autocorrect', 'off');
  input.setAttribute('autocapitalize', 'off');
  input.setAttribute('spellcheck', 'false');
  input.setAttribute('writingsuggestions', 'false');
  return input;
}

export function field(labelText, input, options) {
  const opts = options || {};
  input.id = randomId();
  const control = input.type === 'password' ? revealable(input, opts.shown) : input;
  return h('div', { class: 'field' },
    h('label', { for: input.id }, labelText),
    control,
    opts.after);
}

function revealable(input, shown) {
  quiet(input);
  const button = h('button', { type: 'button', class: 'reveal' });
  const show = (on) => {
    input.type = on ? 'text' : 'password';
    button.textContent = on ? 'Hide' : 'Show';
    button.setAttribute('aria-label', on ? 'Hide password' : 'Show password');
    button.setAttribute('aria-pressed', on ? 'true' : 'false');
  };
  button.addEventListener('click', () => {
    show(input.type === 'password');
    input.focus();
  });
  show(Boolean(shown));
  return h('div', { class: 'revealable' }, input, button);
}

export function errorLine() {
  return h('p', { class: 'error-line', role: 'alert' });
}

export async function withButton(button, errorEl, action) {
  // A disabled button loses the keyboard focus; it gets it back when it is enabled again.
  const hadFocus = document.activeElement === button;
  button.disabled = true;
  if (errorEl) errorEl.textContent = '';
  try {
    await action();
  } catch (failure) {
    if (errorEl && errorEl.isConnected) errorEl.textContent = errorText(failure);
    else toast(errorText(failure));
  } finally {
    button.disabled = false;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (hadFocus && lost && button.isConnected && !button.closest('[inert]')) button.focus();
  }
}

export function passcodeOptions(onChange) {
  const output = h('output', null, '3');
  const slider = h('input', { type: 'range', min: '3', max: '8', step: '1', value: '3' });
  const number = h('input', { type: 'checkbox', checked: true });
  const symbol = h('input', { type: 'checkbox', checked: true });
  slider.id = randomId();
  output.setAttribute('for', slider.id);
  slider.addEventListener('input', () => {
    output.textContent = slider.value;
    onChange();
  });
  number.addEventListener('change', onChange);
  symbol.addEventListener('change', onChange);
  const el = h('div', { class: 'passcode-options' },
    h('div', { class: 'slider-row' },
      h('label', { for: slider.id }, 'Number of words: ', output),
      slider),
    h('label', { class: 'check' }, number, 'Include a number'),
    h('label', { class: 'check' }, symbol, 'Include a symbol'));
  const get = () => ({ words: Number(slider.value), number: number.checked, symbol: symbol.checked });
  return { el, get };
}

export function lockSymbol() {
  return h('div', { class: 'lock-symbol', 'aria-hidden': 'true' }, '🔒');
}

export function page(...kids) {
  return h('div', { class: 'page' }, kids);
}

export function onEnter(input, button) {
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing && !button.disabled) {
      event.preventDefault();
      button.click();
    }
  });
}

// Runs a password check; when the password is refused, the box gets the focus with its text
// selected, so that typing again replaces it.
export async function selectOnRefusal(input, check) {
  try {
    await check();
  } catch (failure) {
    if (input.isConnected) {
      input.focus();
      input.select();
    }
    throw failure;
  }
}

export function kindToggle(kind, onChange) {
  const name = randomId();
  const part = (value, label, tip) => {
    const radio = h('input', {
      type: 'radio', name, value, checked: kind === value, class: 'visually-hidden',
      onchange: () => onChange(value),
    });
    return h('label', { class: 'toggle-part', title: tip }, radio, label);
  };
  return h('div', { class: 'kind-toggle', role: 'radiogroup', 'aria-label': 'Kind to generate' },
    part('password', 'Password', 'A random mix of letters, numbers and symbols, like q7#Vm2!kR9xP'),
    part('passcode', 'Passcode', 'A few random words joined together, like Maple-Violin-Harbor7'));
}
