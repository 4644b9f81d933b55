// The main screen: the top bar, the status line, the search box with the login list, and the
// detail pane.
import { call, errorText } from './calls.js';
import { toast } from './dialogs.js';
import { appEl, h, plural, timeOf } from './dom.js';
import { editLogin } from './edit_login.js';
import { fillDetail } from './entry_detail.js';
import { entryList } from './entry_list.js';
import { quiet, withButton } from './forms.js';
import {
  VIEW, isVault, refresh, selectLogin, setQuery, showView, ui,
} from './state.js';
import { updateBanner } from './updates.js';

function canLock() {
  return isVault() || Boolean(ui.appState.excel && ui.appState.excel.encrypted);
}

function statusLine() {
  let text;
  if (isVault()) {
    text = `${plural(ui.appState.entry_count, 'login')} in your encrypted vault. It locks after ${plural(ui.appState.idle_lock_minutes, 'minute')} without use.`;
  } else {
    const x = ui.appState.excel;
    text = `Reading “${x.file_name}” (sheet “${x.sheet}”): ${plural(x.count, 'login')}, last read at ${x.loaded_at ? timeOf(x.loaded_at) : ''}. Ashvelins only reads this file and never changes it.`;
    if (!x.encrypted) text += ' The file itself isn’t encrypted.';
  }
  const last = ui.appState.last_browser;
  if (last) {
    text += ` Last browser request: ${last.action === 'copy' ? 'copied' : 'filled'} “${last.title}” on ${last.site} at ${timeOf(last.at)}.`;
  }
  return h('p', { class: 'status-line' }, text);
}

// Where the user is on the main screen that is about to be drawn again (a window focus, a
// "state-changed"): how far the list is scrolled, and the login row or the detail control
// that has the focus. None when another screen is showing.
function placeOnScreen() {
  const list = appEl.querySelector('.main-screen .entry-list');
  if (!list) return null;
  const focused = document.activeElement;
  const row = focused && list.contains(focused) && focused.matches('button.entry') ? Number(focused.dataset.index) : null;
  const detail = appEl.querySelector('.main-screen .detail');
  const detailKey = focused && detail.contains(focused) && focused.dataset.key ? focused.dataset.key : null;
  return { scrollTop: list.scrollTop, row, detailKey };
}

export function mainScreen() {
  const place = placeOnScreen();
  const vault = isVault();
  const refreshButton = !vault && h('button', {
    type: 'button', 'data-key': 'refresh',
    onclick: () => withButton(refreshButton, null, async () => {
      let n;
      try {
        n = await call('excel_refresh');
      } catch (failure) {
        // A failed read may have closed the spreadsheet (the error screen) or found it
        // encrypted now (the unlock screen): show where things stand, then the error.
        await refresh().catch(() => {});
        throw failure;
      }
      await refresh();
      const note = ui.appState.excel && ui.appState.excel.refresh_note;
      toast(`Read ${plural(n, 'login')} from your spreadsheet. ${note || ''}`.trim());
    }),
  }, 'Refresh');
  const topBar = h('header', { class: 'top-bar' },
    h('h1', { class: 'brand' }, 'Ashvelins'),
    vault
      ? h('span', { class: 'badge' }, 'Encrypted vault')
      : h('span', { class: 'badge warn' }, 'Excel: ', ui.appState.excel ? ui.appState.excel.file_name : ''),
    h('span', { class: 'spacer' }),
    refreshButton,
    vault && h('button', { type: 'button', 'data-key': 'add-login', onclick: () => editLogin(null, '') }, '+ Add login'),
    h('button', { type: 'button', 'data-key': 'generator', onclick: () => showView({ name: VIEW.generator, kind: 'password' }) }, 'Password generator'),
    h('button', { type: 'button', 'data-key': 'settings', onclick: () => showView({ name: VIEW.settings }) }, 'Settings'),
    canLock() && h('button', {
      type: 'button', 'data-key': 'lock',
      onclick: async () => {
        try {
          await call('lock');
          selectLogin(null);
          await refresh();
        } catch {
          // Locking has no error display; the screen stays as it was.
        }
      },
    }, 'Lock'));

  // The focus goes back to a row or a detail control once the list or the detail is drawn.
  const focusComesBack = Boolean(place && (place.row !== null || place.detailKey));
  const search = h('input', {
    type: 'search', placeholder: 'Search by name, website or username', 'aria-label': 'Search logins',
    'data-autofocus': !focusComesBack, autocomplete: 'off', 'data-key': 'search', value: ui.query,
  });
  quiet(search);
  const detail = h('section', { class: 'detail', 'aria-label': 'Login details' });
  const list = entryList(() => fillDetail(detail, list), () => search.focus());

  search.addEventListener('input', () => {
    setQuery(search.value);
    fillList(list, detail);
  });
  search.addEventListener('keydown', (event) => {
    if (event.key === 'ArrowDown' && list.focusRow(null)) event.preventDefault();
  });
  fillList(list, detail, place);

  return h('div', { class: 'main-screen' },
    topBar,
    statusLine(),
    ui.appState.notice && h('div', { class: 'notice warn' },
      ui.appState.notice, ' ',
      h('button', {
        type: 'button', class: 'link',
        onclick: async () => {
          try {
            await call('dismiss_notice');
            await refresh();
          } catch {
            // No error display for dismissing a notice.
          }
        },
      }, 'OK')),
    updateBanner(),
    h('div', { class: 'panes' },
      h('div', { class: 'list-pane' }, search, list.el),
      detail));
}

// `place`: where the user was on the main screen drawn before this one, kept.
async function fillList(list, detail, place) {
  let rows = null;
  try {
    rows = await call('list_entries', { query: ui.query });
  } catch (failure) {
    list.note(errorText(failure));
  }
  if (rows && rows.length > 0) list.show(rows, place);
  else if (rows && ui.query !== '') list.note('No logins match your search.');
  else if (rows && isVault()) list.note('Your vault is empty. Press “+ Add login”, or import your spreadsheet from Settings.');
  else if (rows) list.note('No logins were found in the spreadsheet.');
  await fillDetail(detail, list);
  // The focus that the redraw took away comes back to its detail control, or to the search
  // box when that control (or the row) is gone.
  const focusLost = document.activeElement === null || document.activeElement === document.body;
  if (place && focusLost && detail.isConnected) {
    const again = place.detailKey && detail.querySelector(`[data-key="${place.detailKey}"]`);
    (again || detail.closest('.main-screen').querySelector('input[type="search"]')).focus();
  }
}
