// The welcome screen, the choice between the spreadsheet and a vault, and the ways back to
// that choice.
import { call, errorText } from './calls.js';
import { confirmBox, toast } from './dialogs.js';
import { h } from './dom.js';
import { page } from './forms.js';
import { refresh, render, show, ui } from './state.js';

export const PLAIN_TEXT_WARNING = 'An ordinary Excel file stores passwords as plain text. Anyone who can open files on this computer, or gets a copy of the file, can read them. Ashvelins only reads the file. It doesn’t encrypt it or change it.';

export function welcomeScreen() {
  return page(
    h('h1', null, 'Welcome to Ashvelins'),
    h('p', null, 'Ashvelins helps you find and use your logins. They stay on this computer. There are two ways to use it:'),
    h('div', { class: 'mode-cards' },
      h('section', { class: 'card' },
        h('h2', null, 'Use your Excel spreadsheet'),
        h('p', null, 'Keep your logins in the spreadsheet you already have. Ashvelins helps you search it and fill in logins, and only ever reads the file.'),
        h('p', { class: 'small muted' }, PLAIN_TEXT_WARNING)),
      h('section', { class: 'card' },
        h('h2', null, 'Create an encrypted vault'),
        h('p', null, 'Keep your logins in a vault on this computer, locked with a master password that only you know. You can copy them in from your spreadsheet when you’re ready.'),
        h('p', { class: 'small muted' }, 'If you forget the master password, nobody can recover the vault. Not even Ashvelins.'))),
    h('div', { class: 'actions' },
      h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => { ui.welcomed = true; render(); } }, 'Continue')));
}

export function chooserScreen() {
  const vaultCard = ui.appState.vault_exists
    ? h('section', { class: 'card' },
      h('h2', null, 'Open my encrypted vault'),
      h('p', null, 'There is already an Ashvelins vault on this computer.'),
      h('div', { class: 'actions start' },
        h('button', { type: 'button', class: 'primary', onclick: () => show({ name: 'vault-open' }) }, 'Open my vault')),
      h('button', { type: 'button', class: 'link', onclick: startOver }, 'Forgot its password? Start a new vault'))
    : h('section', { class: 'card' },
      h('h2', null, 'Create an encrypted vault'),
      h('p', null, 'Your logins are locked with a master password that only you know. You can import your spreadsheet afterwards.'),
      h('div', { class: 'actions start' },
        h('button', { type: 'button', class: 'primary', onclick: () => show({ name: 'vault-create' }) }, 'Create a vault')));
  return page(
    h('h1', null, 'How would you like to use Ashvelins?'),
    h('div', { class: 'mode-cards' },
      h('section', { class: 'card' },
        h('h2', null, 'Use my Excel spreadsheet'),
        h('p', null, 'Search and use the logins in your existing spreadsheet. The file stays exactly as it is.'),
        h('div', { class: 'actions start' },
          h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => show({ name: 'excel-setup', purpose: 'excel', step: 'pick' }) }, 'Choose my spreadsheet'))),
      vaultCard),
    h('p', null, h('button', { type: 'button', class: 'link', onclick: () => show({ name: 'restore', step: 'pick' }) }, 'Restore a vault from a backup file')));
}

export async function startOver() {
  const sure = await confirmBox('Start over without your old vault?', [
    'Ashvelins sets your current vault aside and goes back to the start screen.',
    'The old vault file stays in the Ashvelins folder under a new name. You can open it later with “Restore a vault from a backup file”.',
  ], 'Set it aside and start over', true);
  if (!sure) return;
  try {
    const kept = await call('vault_set_aside');
    ui.selectedId = null;
    show({ name: 'home' }, { redraw: false });
    await refresh();
    toast(kept ? `Your old vault was kept as “${kept}”.` : 'Ready to start over.');
  } catch (failure) {
    toast(errorText(failure));
  }
}

export async function useDifferently() {
  const sure = await confirmBox('Use Ashvelins differently?', [
    'You’ll go back to the start screen to choose your spreadsheet or a vault.',
    'Nothing is deleted: your spreadsheet isn’t touched, and an existing vault stays on this computer.',
  ], 'Go to start screen', false);
  if (!sure) return;
  try {
    await call('reset_mode');
  } catch {
    return;
  }
  ui.selectedId = null;
  show({ name: 'home' }, { redraw: false });
  try {
    await refresh();
  } catch {
    // The screen stays as it was; the next event or focus redraws it.
  }
}
