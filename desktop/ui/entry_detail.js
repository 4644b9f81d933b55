// The detail pane: one login's fields, Show and Copy, Edit and Delete.
import { call, errorText } from './calls.js';
import { confirmBox, toast } from './dialogs.js';
import { h, plural, replaceKids } from './dom.js';
import { editLogin } from './edit_login.js';
import { withButton } from './forms.js';
import {
  isVault, refresh, rememberShownLogin, selectLogin, startRevealTimer, stopRevealTimer, ui,
} from './state.js';

const REVEAL_MS = 20000;

const MASK = '••••••••••';

export async function fillDetail(detail, list) {
  stopRevealTimer();
  if (!ui.selectedId) {
    replaceKids(detail, h('p', { class: 'muted empty-detail' }, 'Choose a login on the left, or search for one.'));
    return;
  }
  const id = ui.selectedId;
  let entry;
  try {
    entry = await call('get_entry', { id });
  } catch (failure) {
    const again = await findAgain(id);
    if (again && ui.selectedId === id && detail.isConnected) {
      selectLogin(again.id);
      list.mark();
      entry = again;
    } else {
      if (ui.selectedId === id) selectLogin(null);
      replaceKids(detail, h('p', { class: 'notice error' }, errorText(failure)));
      return;
    }
  }
  if (ui.selectedId !== entry.id || !detail.isConnected) return;
  rememberShownLogin(entry);
  replaceKids(detail, entryDetail(entry));
}

// Every read of a spreadsheet gives its logins new ids. The login shown is looked for again
// by what it is (its name, websites and username), wherever its row is now; a row that now
// holds another login does not count. With two alike, the one in the same row wins.
async function findAgain(id) {
  const before = ui.shownLogin;
  if (isVault() || !before || before.id !== id) return null;
  const same = (entry) => entry.title === before.title && entry.username === before.username &&
    entry.websites.length === before.websites.length &&
    entry.websites.every((site, k) => site === before.websites[k]);
  let found = null;
  try {
    const rows = await call('list_entries', { query: '' });
    for (const row of rows) {
      if (row.title !== before.title) continue;
      const entry = await call('get_entry', { id: row.id });
      if (!same(entry)) continue;
      if (!found || entry.row === before.row) found = entry;
      if (entry.row === before.row) break;
    }
  } catch {
    return null;
  }
  return found;
}

function detailRow(key, ...value) {
  return [h('dt', null, key), h('dd', null, value)];
}

function entryDetail(entry) {
  const login = entry.username || entry.email;
  const copyButton = (fieldName, label, primary) => {
    const button = h('button', {
      type: 'button', class: primary ? 'primary' : null, 'data-key': `copy-${fieldName}`,
      onclick: () => withButton(button, null, async () => {
        const seconds = await call('copy_field', { id: entry.id, field: fieldName });
        toast(`${label} copied. It will be cleared from the clipboard in ${plural(seconds, 'second')}.`);
      }),
    }, `Copy ${label.toLowerCase()}`);
    return button;
  };

  let passwordRow = null;
  if (entry.has_password) {
    const value = h('span', { class: 'secret' }, MASK);
    const mask = () => {
      stopRevealTimer();
      value.textContent = MASK;
      show.textContent = 'Show';
      show.setAttribute('aria-label', 'Show password');
      show.setAttribute('aria-pressed', 'false');
    };
    const show = h('button', {
      type: 'button', 'aria-pressed': 'false', 'aria-label': 'Show password', 'data-key': 'show-password',
      onclick: async () => {
        if (show.textContent === 'Hide') {
          mask();
          return;
        }
        try {
          const password = await call('reveal_password', { id: entry.id });
          if (!value.isConnected) return;
          value.textContent = password;
          show.textContent = 'Hide';
          show.setAttribute('aria-label', 'Hide password');
          show.setAttribute('aria-pressed', 'true');
          startRevealTimer(mask, REVEAL_MS);
        } catch (failure) {
          toast(errorText(failure));
        }
      },
    }, 'Show');
    passwordRow = detailRow('Password', value, h('span', { class: 'row-actions' }, show, copyButton('password', 'Password', true)));
  } else {
    passwordRow = detailRow('Password', '(none)');
  }

  const openSite = h('button', {
    type: 'button', 'data-key': 'open-website',
    onclick: () => withButton(openSite, null, () => call('open_website', { id: entry.id })),
  }, 'Open website');

  const websites = entry.websites.length > 0 && detailRow(
    entry.websites.length === 1 ? 'Website' : 'Websites',
    entry.websites.map((site) => h('span', { class: 'line' }, site)),
    entry.web_hosts.length > 0 && h('span', { class: 'row-actions' }, openSite));

  const editButtons = entry.editable && h('div', { class: 'actions start' },
    h('button', { type: 'button', 'data-key': 'edit', onclick: () => editLogin(entry, null) }, 'Edit'),
    h('button', { type: 'button', class: 'danger', 'data-key': 'delete', onclick: () => deleteLogin(entry) }, 'Delete'));

  // The title keeps to a few lines (the whole of it on hover and for screen readers), long
  // notes scroll in a box of their own, and the part between scrolls when the pane is short,
  // so that Edit and Delete stay in view.
  return [
    h('h2', { class: 'detail-title', title: entry.title }, entry.title),
    h('div', { class: 'detail-body' },
      h('dl', { class: 'fields' },
        websites,
        detailRow('Username', login || '(none)', login && h('span', { class: 'row-actions' }, copyButton('username', 'Username', false))),
        entry.username && entry.email && detailRow('Email', entry.email),
        passwordRow,
        entry.notes && detailRow('Notes', h('div', { class: 'notes', tabindex: '0', role: 'region', 'aria-label': 'Notes', 'data-key': 'notes' }, entry.notes)),
        entry.extras.map(([key, value]) => detailRow(key, value))),
      entry.web_hosts.length === 0 && h('p', { class: 'small muted' },
        'This login has no web address, so the browser extension can’t offer it.',
        entry.editable ? ' Press Edit to add one.' : '')),
    h('div', { class: 'detail-foot' },
      entry.editable
        ? editButtons
        : h('p', { class: 'small muted' }, `From row ${entry.row} of your spreadsheet. To change it, edit the spreadsheet in Excel, save it, then press Refresh.`)),
  ];
}

async function deleteLogin(entry) {
  const sure = await confirmBox(`Delete “${entry.title}”?`,
    'This removes the login from your vault. This can’t be undone unless you restore a backup.', 'Delete', true);
  if (!sure) return;
  try {
    await call('delete_entry', { id: entry.id });
    selectLogin(null);
    await refresh();
    toast('Login deleted.');
  } catch (failure) {
    toast(errorText(failure));
  }
}
