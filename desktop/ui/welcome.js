// The welcome screen and the choice between the spreadsheet and a vault.
import { h } from './dom.js';
import { page } from './forms.js';
import { startOver } from './mode_switch.js';
import { VIEW, finishWelcome, showView, ui } from './state.js';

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
      h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: finishWelcome }, 'Continue')));
}

export function chooserScreen() {
  const vaultCard = ui.appState.vault_exists
    ? h('section', { class: 'card' },
      h('h2', null, 'Open my encrypted vault'),
      h('p', null, 'There is already an Ashvelins vault on this computer.'),
      h('div', { class: 'actions start' },
        h('button', { type: 'button', class: 'primary', onclick: () => showView({ name: VIEW.vaultOpen }) }, 'Open my vault')),
      h('button', { type: 'button', class: 'link', onclick: startOver }, 'Forgot its password? Start a new vault'))
    : h('section', { class: 'card' },
      h('h2', null, 'Create an encrypted vault'),
      h('p', null, 'Your logins are locked with a master password that only you know. You can import your spreadsheet afterwards.'),
      h('div', { class: 'actions start' },
        h('button', { type: 'button', class: 'primary', onclick: () => showView({ name: VIEW.vaultCreate }) }, 'Create a vault')));
  return page(
    h('h1', null, 'How would you like to use Ashvelins?'),
    h('div', { class: 'mode-cards' },
      h('section', { class: 'card' },
        h('h2', null, 'Use my Excel spreadsheet'),
        h('p', null, 'Search and use the logins in your existing spreadsheet. The file stays exactly as it is.'),
        h('div', { class: 'actions start' },
          h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => showView({ name: VIEW.excelSetup, purpose: 'excel', step: 'pick' }) }, 'Choose my spreadsheet'))),
      vaultCard),
    h('p', null, h('button', { type: 'button', class: 'link', onclick: () => showView({ name: VIEW.restore, step: 'pick' }) }, 'Restore a vault from a backup file')));
}
