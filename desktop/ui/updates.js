// Updates: the banner on the main screen, the line in Settings and the install button.
import { call, errorText } from './calls.js';
import { toast } from './dialogs.js';
import { h, replaceKids, timeOf } from './dom.js';
import { isVault, refresh, ui } from './state.js';

function restartNote() {
  return isVault()
    ? 'Ashvelins will close and open again, and you’ll unlock it with your master password.'
    : 'Ashvelins will close and open again.';
}

function progressSlot() {
  return h('span', { class: 'progress-slot' });
}

export function installButton() {
  const button = h('button', {
    type: 'button', class: 'primary',
    onclick: async () => {
      replaceKids(button, 'Installing… ', progressSlot());
      button.disabled = true;
      try {
        await call('install_update');
      } catch (failure) {
        toast(errorText(failure));
      }
      try {
        await refresh();
      } catch {
        button.disabled = false;
      }
    },
  }, 'Install and restart');
  return button;
}

export function updateBanner() {
  const update = ui.appState.update;
  if (update.state === 'installing') {
    return h('div', { class: 'notice ok banner' },
      `Installing Ashvelins ${update.version}… `, progressSlot(), ' ', restartNote());
  }
  if (update.state === 'available') {
    return h('div', { class: 'notice ok banner' },
      h('p', null, `A new version of Ashvelins (${update.version}) is ready to install. ${restartNote()} `, installButton()),
      update.notes && h('p', { class: 'small notes', tabindex: '0', role: 'region', 'aria-label': 'Notes' }, update.notes));
  }
  if (update.state === 'failed') {
    return h('div', { class: 'notice error banner' }, update.message, ' ', installButton());
  }
  return null;
}

export function updateLine() {
  const u = ui.appState.update;
  switch (u.state) {
    case 'checking': return ' Checking for updates…';
    case 'up_to_date': return ` It’s up to date (checked at ${timeOf(u.checked_at)}).`;
    case 'available': return ` Version ${u.version} is available. ${restartNote()}`;
    case 'installing': return [` Installing version ${u.version}… `, progressSlot()];
    case 'failed': return ` ${u.message}`;
    default: return null;
  }
}
