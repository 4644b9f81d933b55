// Creating the encrypted vault.
import { call } from './calls.js';
import { toast } from './dialogs.js';
import { h } from './dom.js';
import { errorLine, onEnter, page, withButton } from './forms.js';
import { newMasterBoxes } from './master_password.js';
import { VIEW, refreshHome, showView } from './state.js';

export function vaultCreateScreen() {
  const boxes = newMasterBoxes('Master password', 'Type it again', true);
  const understood = h('input', { type: 'checkbox' });
  const err = errorLine();
  const create = h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(create, err, async () => {
      if (boxes.first.value !== boxes.second.value) throw 'The two passwords don’t match.';
      if (!understood.checked) throw 'Please tick the box to confirm you understand.';
      await call('vault_create', { password: boxes.first.value });
      boxes.first.value = '';
      boxes.second.value = '';
      await refreshHome();
      toast('Your vault is ready. Add logins, or import them from your spreadsheet in Settings.');
    }),
  }, 'Create my vault');
  onEnter(boxes.second, create);
  return page(
    h('h1', null, 'Create your encrypted vault'),
    h('p', null, 'Choose a master password. You’ll type it every time you open Ashvelins. Don’t use a password you use anywhere else.'),
    boxes.el,
    h('label', { class: 'check' }, understood,
      'I understand that if I forget my master password, my vault can’t be opened, and nobody (including Ashvelins) can reset it.'),
    err,
    h('div', { class: 'actions' },
      h('button', { type: 'button', onclick: () => showView({ name: VIEW.home }) }, 'Back'),
      create));
}
