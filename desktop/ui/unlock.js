// Unlocking: the vault's master password, a password-protected spreadsheet, and the screen
// for a spreadsheet that can't be read.
import { call } from './calls.js';
import { modal } from './dialogs.js';
import { h, toastEl } from './dom.js';
import {
  errorLine, field, lockSymbol, onEnter, page, selectOnRefusal, withButton,
} from './forms.js';
import { startOver, useDifferently } from './mode_switch.js';
import { VIEW, refresh, refreshHome, render, showView, ui } from './state.js';

export function vaultUnlockScreen(fromChooser) {
  const input = h('input', { type: 'password', autocomplete: 'current-password', 'data-autofocus': true });
  const err = errorLine();
  const unlock = h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(unlock, err, async () => {
      await selectOnRefusal(input, () => call('vault_unlock', { password: input.value }));
      input.value = '';
      await refreshHome();
    }),
  }, 'Unlock');
  onEnter(input, unlock);
  return page(
    h('div', { class: 'narrow' },
      lockSymbol(),
      h('h1', null, 'Ashvelins is locked'),
      h('p', null, 'Type your master password to open your vault.'),
      field('Master password', input),
      err,
      h('div', { class: 'actions spread' },
        unlock,
        h('button', { type: 'button', class: 'link', onclick: forgotPassword }, 'Forgot your master password?')),
      fromChooser && h('p', null, h('button', { type: 'button', class: 'link', onclick: () => showView({ name: VIEW.home }) }, 'Back')),
      h('p', { class: 'small muted' }, 'Browser extensions can’t fill logins while Ashvelins is locked. Unlock here, then use the extension again.')));
}

function forgotPassword() {
  modal((close) => [
    h('h2', null, 'If you’ve forgotten your master password'),
    h('p', null, 'Nobody can reset your master password or get it back: not Ashvelins, not its maker’s web site, not anyone else. That is what keeps your vault private.'),
    h('p', null, 'If you have a backup and remember the password you used when you made it, you can restore it.'),
    h('p', null, 'Or you can start over with a new, empty vault or with your spreadsheet. Your old vault isn’t deleted: it is kept on this computer under a new name.'),
    h('div', { class: 'actions' },
      h('button', { type: 'button', onclick: () => { close(); startOver(); } }, 'Start over…'),
      h('button', { type: 'button', onclick: () => { close(); showView({ name: VIEW.restore, step: 'pick' }); } }, 'Restore a backup…'),
      h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => close() }, 'Keep trying')),
  ]);
}

export function workbookUnlockScreen() {
  const input = h('input', { type: 'password', autocomplete: 'off', 'data-autofocus': true });
  const err = errorLine();
  const open = h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(open, err, async () => {
      await selectOnRefusal(input, () => call('excel_unlock', { password: input.value }));
      input.value = '';
      await refresh();
    }),
  }, 'Open spreadsheet');
  onEnter(input, open);
  const name = ui.appState.excel ? `“${ui.appState.excel.file_name}”` : 'your spreadsheet';
  return page(
    h('div', { class: 'narrow' },
      lockSymbol(),
      h('h1', null, 'Your spreadsheet is password-protected'),
      h('p', null, `Type the password you use to open ${name} in Excel. Ashvelins doesn’t save it.`),
      field('Spreadsheet password', input),
      err,
      h('div', { class: 'actions spread' },
        open,
        h('button', { type: 'button', class: 'link', onclick: useDifferently }, 'Use Ashvelins differently'))));
}

export function workbookErrorScreen() {
  // The notice is also the screen's error line: "Try again" replaces the reason at once with
  // the newest one, so that an earlier reason never stands beside a later one.
  const err = h('p', { class: 'notice error error-line', role: 'alert' },
    ui.appState.excel && ui.appState.excel.error ? ui.appState.excel.error : 'The spreadsheet could not be read.');
  const again = h('button', {
    type: 'button', class: 'primary', 'data-autofocus': true,
    onclick: () => withButton(again, err, async () => {
      // A toast of the read that led here tells the earlier reason: it goes too.
      toastEl.hidden = true;
      try {
        await call('excel_refresh');
      } catch (failure) {
        // A file that came back encrypted waits for its password: that screen says so
        // itself. Any other failure is the screen's new reason.
        const replaced = await refresh({ redraw: false }).catch(() => null);
        if (replaced && replaced.lock !== ui.appState.lock) {
          render();
          return;
        }
        throw failure;
      }
      await refresh();
    }),
  }, 'Try again');
  return page(
    h('h1', null, 'Ashvelins can’t read your spreadsheet'),
    err,
    ui.appState.excel && h('p', { class: 'muted path' }, 'Looking for: ', ui.appState.excel.path),
    h('div', { class: 'actions spread' },
      h('div', { class: 'actions start' },
        again,
        h('button', { type: 'button', onclick: () => showView({ name: VIEW.excelSetup, purpose: 'excel', step: 'pick' }) }, 'Choose the file again')),
      h('button', { type: 'button', class: 'link', onclick: useDifferently }, 'Use Ashvelins differently')));
}
