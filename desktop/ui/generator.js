// The password generator.
import { call, errorText } from './calls.js';
import { toast } from './dialogs.js';
import { h, plural, replaceKids } from './dom.js';
import { editLogin } from './edit_login.js';
import { field, kindToggle, page, passcodeOptions, withButton } from './forms.js';
import { VIEW, isVault, showView, ui } from './state.js';

export function generatorScreen() {
  const gen = ui.view;
  gen.kind = gen.kind || 'password';
  gen.sequence = gen.sequence || 0;
  const output = h('output', { class: 'generated', 'aria-live': 'polite' });
  // One element holds the whole value, so that it wraps as one line of text inside the box
  // and a triple click selects all of it.
  const drawValue = () => {
    replaceKids(output, h('span', { class: 'generated-text' }, [...(gen.value || '')].map((ch) => {
      if (/[0-9]/.test(ch)) return h('span', { class: 'digit' }, ch);
      if (/[A-Za-z ]/.test(ch)) return ch;
      return h('span', { class: 'symbol' }, ch);
    })));
  };
  drawValue();

  const passwordOptions = passwordOptionsCard(() => generate());
  const passcode = passcodeOptions(() => generate());
  const passcodeCard = h('div', { class: 'card' }, passcode.el);
  const showOptions = () => {
    passwordOptions.el.hidden = gen.kind !== 'password';
    passcodeCard.hidden = gen.kind !== 'passcode';
  };
  showOptions();

  async function generate() {
    const mine = ++gen.sequence;
    const args = gen.kind === 'password'
      ? { kind: 'password', password: passwordOptions.get() }
      : { kind: 'passcode', passcode: passcode.get() };
    try {
      const value = await call('generate_password', args);
      if (mine !== gen.sequence || ui.view !== gen) return;
      gen.value = value;
      drawValue();
    } catch (failure) {
      toast(errorText(failure));
    }
  }

  const copy = h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(copy, null, async () => {
      const seconds = await call('copy_generated', { password: gen.value || '' });
      toast(`Copied. It will be cleared from the clipboard in ${plural(seconds, 'second')}.`);
    }),
  }, 'Copy');

  const addLogin = isVault() && h('button', {
    type: 'button',
    onclick: async () => {
      const saved = await editLogin(null, gen.value || '');
      if (saved === true) showView({ name: VIEW.home });
    },
  }, 'Add as a new login…');

  generate();
  return page(
    h('p', null, h('button', { type: 'button', class: 'link', onclick: () => showView({ name: VIEW.home }) }, '← Back to my logins')),
    h('h1', null, 'Password generator'),
    h('p', null, 'Make a new random password or passcode. Nothing is saved unless you add it as a login.'),
    kindToggle(gen.kind, (kind) => {
      gen.kind = kind;
      showOptions();
      generate();
    }),
    h('div', { class: 'output-box' },
      output,
      h('button', { type: 'button', class: 'icon', title: 'Generate a new one', 'aria-label': 'Generate a new one', onclick: () => generate() }, '↻'),
      copy),
    h('h2', null, 'Options'),
    passwordOptions.el,
    passcodeCard,
    addLogin && h('div', { class: 'actions start' }, addLogin));
}

function numberBox(min, max, start) {
  return h('input', { type: 'number', min: String(min), max: String(max), step: '1', value: String(start), inputmode: 'numeric' });
}

function clampBox(box, low, high) {
  let n = Math.round(Number(box.value));
  if (box.value.trim() === '' || Number.isNaN(n)) n = low;
  n = Math.min(Math.max(n, low), high);
  box.value = String(n);
  return n;
}

function passwordOptionsCard(onChange) {
  const length = numberBox(5, 128, 20);
  const kinds = ['A-Z', 'a-z', '0-9', '!@#$%^&*?-_+=~'].map((label) => ({ label, box: h('input', { type: 'checkbox', checked: true }) }));
  const [upper, lower, digits, symbols] = kinds.map((k) => k.box);
  const minNumbers = numberBox(0, 9, 1);
  const minSymbols = numberBox(0, 9, 1);
  const avoid = h('input', { type: 'checkbox', checked: true });

  const settle = (changed) => {
    if (!kinds.some((k) => k.box.checked)) (changed && changed.type === 'checkbox' ? changed : lower).checked = true;
    minNumbers.disabled = !digits.checked;
    minSymbols.disabled = !symbols.checked;
    const numbersMin = digits.checked ? clampBox(minNumbers, 0, 9) : Number(minNumbers.value) || 0;
    const symbolsMin = symbols.checked ? clampBox(minSymbols, 0, 9) : Number(minSymbols.value) || 0;
    const required = (upper.checked ? 1 : 0) + (lower.checked ? 1 : 0) +
      (digits.checked ? numbersMin : 0) + (symbols.checked ? symbolsMin : 0);
    clampBox(length, Math.max(5, required), 128);
    onChange();
  };
  for (const el of [length, minNumbers, minSymbols, avoid, ...kinds.map((k) => k.box)]) {
    el.addEventListener('change', () => settle(el));
  }

  const get = () => ({
    length: Number(length.value),
    uppercase: upper.checked,
    lowercase: lower.checked,
    numbers: digits.checked,
    symbols: symbols.checked,
    minNumbers: Number(minNumbers.value),
    minSymbols: Number(minSymbols.value),
    avoidAmbiguous: avoid.checked,
  });
  const el = h('div', { class: 'password-options' },
    h('div', { class: 'card' },
      field('Length', length, { after: h('p', { class: 'small muted' }, 'Between 5 and 128 characters.') })),
    h('div', { class: 'card' },
      h('h3', null, 'Include'),
      h('div', { class: 'kinds' }, kinds.map((k) => h('label', { class: 'check' }, k.box, k.label))),
      h('div', { class: 'pair minimums' },
        field('Minimum numbers', minNumbers),
        field('Minimum symbols', minSymbols)),
      h('label', { class: 'check' }, avoid, 'Avoid look-alike characters (like I, l and 1, or O and 0)')));
  return { el, get };
}
