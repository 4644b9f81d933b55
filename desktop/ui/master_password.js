// Choosing a new master password: the strength meter, the passcode helper and the note to
// write it down; shared by vault creation and the change of master password.
import { call, errorText } from './calls.js';
import { toast } from './dialogs.js';
import { h } from './dom.js';
import { field, passcodeOptions } from './forms.js';

function strengthMeter(input) {
  const segments = [0, 1, 2, 3, 4].map(() => h('span', { class: 'segment' }));
  const bar = h('div', { class: 'strength-bar', 'aria-hidden': 'true' }, segments);
  const advice = h('p', { class: 'strength-advice', 'aria-live': 'polite' }, 'Use at least 10 characters.');
  let sequence = 0;
  input.addEventListener('input', async () => {
    const mine = ++sequence;
    let rating;
    try {
      rating = await call('password_strength', { password: input.value });
    } catch {
      return;
    }
    if (mine !== sequence) return;
    bar.className = 'strength-bar' + (rating.score === null ? '' : ` s${rating.score}`);
    advice.textContent = rating.label ? `${rating.label}. ${rating.hint}` : rating.hint;
  });
  return h('div', { class: 'strength' }, bar, advice);
}

function writeItDownNote() {
  return h('p', { class: 'notice warn', hidden: true },
    'Write this password down now and keep the paper somewhere safe at home. Ashvelins can’t show it to you again later.');
}

// After a passcode went into a new-master-password box: show the note and rate it.
function newMasterFilled(input, note) {
  note.hidden = false;
  input.dispatchEvent(new Event('input'));
}

function masterPasscodeHelper(input, afterFill) {
  let sequence = 0;
  let generated = false;
  const generate = async () => {
    const mine = ++sequence;
    try {
      const passcode = await call('generate_password', { kind: 'passcode', passcode: options.get() });
      if (mine !== sequence) return;
      input.value = passcode;
      afterFill();
    } catch (failure) {
      toast(errorText(failure));
    }
  };
  const options = passcodeOptions(generate);
  const panel = h('div', { class: 'card passcode-panel', hidden: true },
    h('p', null, 'A passcode is a few random words joined together. It is long, so it is strong, and it is easier to remember and type than a jumble of characters.'),
    options.el,
    h('button', { type: 'button', onclick: generate }, '↻ Generate another passcode'));
  const toggle = h('button', {
    type: 'button', class: 'link', 'aria-expanded': 'false',
    onclick: () => {
      panel.hidden = !panel.hidden;
      toggle.setAttribute('aria-expanded', String(!panel.hidden));
      if (!panel.hidden && !generated) {
        generated = true;
        generate();
      }
    },
  }, 'Need help generating your password?');
  return h('div', { class: 'passcode-helper' }, toggle, panel);
}

// The master-password block shared by vault creation and the change-password modal.
export function newMasterBoxes(firstLabel, secondLabel, focusFirst) {
  const first = h('input', { type: 'password', autocomplete: 'new-password', 'data-autofocus': focusFirst });
  const second = h('input', { type: 'password', autocomplete: 'new-password' });
  const note = writeItDownNote();
  const meter = strengthMeter(first);
  const helper = masterPasscodeHelper(first, () => newMasterFilled(first, note));
  return {
    first, second,
    el: [helper, field(firstLabel, first, { shown: true, after: [meter, note] }), field(secondLabel, second, { shown: true })],
  };
}
