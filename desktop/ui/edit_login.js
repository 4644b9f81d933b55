// Adding and editing a login, in a modal.
import { call } from './calls.js';
import { modal, toast } from './dialogs.js';
import { h } from './dom.js';
import { errorLine, field, kindToggle, onEnter, quiet, withButton } from './forms.js';
import { refresh, selectLogin } from './state.js';

// Opens the add/edit modal. `entry` is null for a new login; `password` is the
// text to start from (from the generator) or null. Answers whether it saved.
export async function editLogin(entry, password) {
  let startPassword = password || '';
  if (entry && entry.has_password) {
    try {
      startPassword = await call('reveal_password', { id: entry.id });
    } catch {
      startPassword = '';
    }
  }
  let kind = 'password';
  let lastGenerated = null;
  return modal((close) => {
    const title = h('input', { type: 'text', value: entry ? entry.title : '' });
    const websites = quiet(h('textarea', { rows: '3', placeholder: 'example.com' }));
    websites.value = entry ? entry.websites.join('\n') : '';
    const username = quiet(h('input', { type: 'text', value: entry ? entry.username : '' }));
    const passwordBox = h('input', { type: 'password', autocomplete: 'new-password', value: startPassword });
    const notes = h('textarea', { rows: '3' });
    notes.value = entry ? entry.notes : '';
    const filledNote = h('p', { class: 'small muted', hidden: true },
      'New password filled in. Press Show to see it. It’s kept when you press Save.');
    const err = errorLine();
    const generate = h('button', {
      type: 'button',
      onclick: () => withButton(generate, err, async () => {
        const value = await call('generate_password', { kind });
        passwordBox.value = value;
        lastGenerated = value;
        generate.textContent = '↻ Generate another';
        filledNote.hidden = false;
      }),
    }, 'Generate');
    const toggle = kindToggle(kind, (value) => {
      kind = value;
      if (lastGenerated !== null && passwordBox.value === lastGenerated) generate.click();
    });
    const save = h('button', {
      type: 'button', class: 'primary',
      onclick: () => withButton(save, err, async () => {
        const id = await call('save_entry', {
          entry: {
            id: entry ? entry.id : null,
            title: title.value,
            websites: websites.value.split(/\r\n|\r|\n/),
            username: username.value,
            password: passwordBox.value,
            notes: notes.value,
          },
        });
        passwordBox.value = '';
        selectLogin(id);
        close(true);
        await refresh();
        toast('Saved.');
      }),
    }, 'Save');
    // Enter in a one-line box saves, as in a form; in the text areas it starts a new line.
    for (const box of [title, username, passwordBox]) onEnter(box, save);
    return [
      h('h2', null, entry ? 'Edit login' : 'Add a login'),
      field('Name', title),
      field('Website (one per line)', websites, {
        after: h('p', { class: 'small muted' }, 'The browser extension offers this login only on these exact websites.'),
      }),
      field('Username or email', username),
      field('Password', passwordBox),
      h('div', { class: 'generate-row' }, toggle, generate),
      filledNote,
      field('Notes', notes),
      err,
      h('div', { class: 'actions' },
        h('button', { type: 'button', onclick: () => close(false) }, 'Cancel'),
        save),
    ];
  });
}
