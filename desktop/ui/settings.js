// Settings, the browser connection's status and the change of master password.
import { browserButtons, connectionLine, loadBrowserApps } from './browser.js';
import { call } from './calls.js';
import { modal, toast } from './dialogs.js';
import { h, plural, replaceKids } from './dom.js';
import { errorLine, field, onEnter, page, withButton } from './forms.js';
import { newMasterBoxes } from './master_password.js';
import { useDifferently } from './mode_switch.js';
import { VIEW, isVault, refresh, showView, ui } from './state.js';
import { installButton, updateLine } from './updates.js';

function idleLabel(m) {
  return m < 60 ? plural(m, 'minute') : plural(m / 60, 'hour');
}

async function savePreference(args) {
  try {
    await call('set_preferences', args);
    await refresh();
    toast('Saved.');
  } catch {
    // These choices have no error display; the screen stays as it was.
  }
}

export function settingsScreen() {
  const vault = isVault();
  const lockable = vault || Boolean(ui.appState.excel && ui.appState.excel.encrypted);

  const idle = lockable && h('select', {
    'data-key': 'idle', value: String(ui.appState.idle_lock_minutes),
    onchange: () => savePreference({ idle: Number(idle.value) }),
  }, ui.appState.idle_choices.map((m) => h('option', { value: String(m) }, idleLabel(m))));
  const clipboard = h('select', {
    'data-key': 'clipboard', value: String(ui.appState.clipboard_clear_seconds),
    onchange: () => savePreference({ clipboard: Number(clipboard.value) }),
  }, ui.appState.clipboard_choices.map((s) => h('option', { value: String(s) }, plural(s, 'second'))));

  const backup = vault && h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(backup, null, async () => {
      const path = await call('pick_backup_destination');
      if (path === null || path === undefined) return;
      await call('backup_vault', { path });
      toast('Encrypted backup saved.');
    }),
  }, 'Make a backup…');

  const updatesBox = h('input', {
    type: 'checkbox', 'data-key': 'updates', checked: ui.appState.auto_update_check,
    onchange: () => savePreference({ updates: updatesBox.checked }),
  });
  const checkNow = h('button', {
    type: 'button',
    onclick: () => withButton(checkNow, null, async () => {
      const version = await call('check_for_update');
      await refresh();
      toast(version ? `Ashvelins ${version} is available.` : 'Ashvelins is up to date.');
    }),
  }, 'Check now');

  return page(
    h('p', null, h('button', { type: 'button', class: 'link', onclick: () => showView({ name: VIEW.home }) }, '← Back to my logins')),
    h('h1', null, 'Settings'),

    h('section', { class: 'card' },
      h('h2', null, 'Locking and the clipboard'),
      lockable
        ? field('Lock Ashvelins after this long without use', idle)
        : h('p', { class: 'muted' }, 'A plain spreadsheet can’t be locked, because the file itself isn’t encrypted.'),
      field('Clear copied passwords from the clipboard after', clipboard),
      vault && h('div', { class: 'actions start' },
        h('button', { type: 'button', onclick: changeMasterPassword }, 'Change master password'))),

    vault && h('section', { class: 'card' },
      h('h2', null, 'Backup and restore'),
      h('p', null, 'A backup is an encrypted copy of your vault, protected by your current master password. Keep it somewhere safe, such as a USB drive. It works on both Windows and Mac.'),
      h('div', { class: 'actions start' },
        backup,
        h('button', { type: 'button', onclick: () => showView({ name: VIEW.restore, step: 'pick' }) }, 'Restore from a backup…'))),

    vault && h('section', { class: 'card' },
      h('h2', null, 'Import from Excel or CSV'),
      h('p', null, 'Copy logins from a spreadsheet into your vault. You match up the columns and review the list first. The spreadsheet itself isn’t changed; afterwards you may want to delete it securely.'),
      h('div', { class: 'actions start' },
        h('button', { type: 'button', onclick: () => showView({ name: VIEW.importFile, purpose: 'import', step: 'pick' }) }, 'Import…'))),

    h('section', { class: 'card' },
      h('h2', null, 'Browser extensions'),
      h('p', null, 'The Ashvelins extension for Chrome, Edge or Firefox shows logins that match the website you’re on, and fills one in only when you press Fill. It never asks for your master password.'),
      browserButtons(),
      connectionLine(),
      browserStatusBlock()),

    h('section', { class: 'card' },
      h('h2', null, 'Updates'),
      h('p', null, `This is Ashvelins ${ui.appState.app_version}.`, updateLine()),
      ui.appState.update.state === 'available' && ui.appState.update.notes && h('p', { class: 'small notes' }, ui.appState.update.notes),
      h('label', { class: 'check' }, updatesBox, 'Check for updates automatically'),
      h('p', { class: 'small muted' }, 'About twice a day, Ashvelins looks for a newer version on its maker’s download server. The check sends nothing about you or your logins. An update is installed only when you press Install, and only if it carries Ashvelins’ signature.'),
      h('div', { class: 'actions start' },
        checkNow,
        (ui.appState.update.state === 'available' || ui.appState.update.state === 'failed') && installButton())),

    h('section', { class: 'card' },
      h('h2', null, 'How Ashvelins works'),
      h('p', null, vault
        ? 'You’re using an encrypted vault on this computer.'
        : `You’re using your spreadsheet “${ui.appState.excel ? ui.appState.excel.file_name : ''}”. Ashvelins only reads it.`),
      h('div', { class: 'actions start' },
        h('button', { type: 'button', onclick: useDifferently }, 'Use Ashvelins differently…'))),

    h('p', { class: 'small muted' }, `Ashvelins ${ui.appState.app_version} (preview build) · ${ui.appState.platform}`));
}

// The browser list's id for a line of the manifest status (Chromium has no store page).
const BROWSER_OF_STATUS = { Chrome: 'chrome', Edge: 'edge', Firefox: 'firefox' };

// The last status shown, with the settings view it was shown in: a redraw of the same view
// (after a change of a choice) shows it until the new answer comes, so that the page keeps its
// length and the control under the pointer stays there.
let shownStatus = null;

function browserStatusBlock() {
  const block = h('div', { class: 'browser-status' });
  const view = ui.view;
  const draw = (statuses, apps) => {
    // A browser whose program is installed but has never run has no folder yet: it is there,
    // only not set up, as the "Add to …" line above it says.
    const programFound = (label) => apps.some((app) => app.found && app.id === BROWSER_OF_STATUS[label]);
    const repair = h('button', {
      type: 'button',
      onclick: () => withButton(repair, null, async () => {
        await call('browser_install');
        toast('Browser connection set up. Restart your browser if the extension still says Ashvelins isn’t installed.');
        await refresh();
      }),
    }, ui.appState.browser_integration ? 'Repair browser connection' : 'Turn on browser filling');
    const turnOff = ui.appState.browser_integration && h('button', {
      type: 'button',
      onclick: async () => {
        turnOff.disabled = true;
        try {
          await call('browser_remove');
          toast('Browser filling is off.');
          await refresh();
        } catch {
          turnOff.disabled = false;
        }
      },
    }, 'Turn off browser filling');
    replaceKids(block,
      h('h3', null, 'Browser connection'),
      statuses.length === 0
        ? h('p', null, 'Not supported on this system.')
        : h('ul', { class: 'plain' }, statuses.map((s) => h('li', null,
          `${s.browser}: ${!s.detected && !programFound(s.browser) ? 'not found on this computer' : s.installed ? 'set up for the extension' : 'not set up'}`))),
      h('div', { class: 'actions start' }, repair, turnOff));
  };
  if (shownStatus && shownStatus.view === view) draw(shownStatus.statuses, shownStatus.apps);
  else replaceKids(block, h('p', { class: 'muted' }, 'Checking…'));
  Promise.all([call('browser_status'), loadBrowserApps()]).then(([statuses, apps]) => {
    if (!block.isConnected) return;
    shownStatus = { view, statuses, apps };
    draw(statuses, apps);
  }).catch(() => {
    // What the block shows stays.
  });
  return block;
}

function changeMasterPassword() {
  modal((close) => {
    const current = h('input', { type: 'password', autocomplete: 'current-password' });
    const boxes = newMasterBoxes('New master password', 'Type the new one again', false);
    const err = errorLine();
    const change = h('button', {
      type: 'button', class: 'primary',
      onclick: () => withButton(change, err, async () => {
        if (boxes.first.value !== boxes.second.value) throw 'The new passwords don’t match.';
        await call('change_master_password', { current: current.value, newPassword: boxes.first.value });
        current.value = '';
        boxes.first.value = '';
        boxes.second.value = '';
        close(true);
        toast('Master password changed. Older backups still use the password they were made with.');
      }),
    }, 'Change password');
    onEnter(boxes.second, change);
    return [
      h('h2', null, 'Change master password'),
      field('Current master password', current),
      boxes.el,
      err,
      h('div', { class: 'actions' },
        h('button', { type: 'button', onclick: () => close(false) }, 'Cancel'),
        change),
    ];
  });
}
