// Restoring a vault from a backup file.
import { call } from './calls.js';
import { confirmBox, toast } from './dialogs.js';
import { h } from './dom.js';
import { errorLine, field, onEnter, page, withButton } from './forms.js';
import { VIEW, refreshHome, showStep, showView, ui } from './state.js';

export function restoreScreen() {
  const flow = ui.view;
  const err = errorLine();
  const cancel = h('button', { type: 'button', onclick: () => showView({ name: ui.appState.lock === 'setup' ? VIEW.home : VIEW.settings }) }, 'Cancel');
  if (flow.step === 'pick') {
    const choose = h('button', {
      type: 'button', class: 'primary', 'data-autofocus': true,
      onclick: () => withButton(choose, err, async () => {
        const path = await call('pick_file', { purpose: 'backup' });
        if (path === null || path === undefined) return;
        flow.path = path;
        showStep(flow, 'password');
      }),
    }, 'Choose backup file…');
    return page(
      h('h1', null, 'Restore from a backup'),
      h('p', null, 'Choose an Ashvelins backup file (.ashvelins). You’ll need the master password you were using when the backup was made.'),
      err,
      h('div', { class: 'actions' }, cancel, choose));
  }
  const input = h('input', { type: 'password', autocomplete: 'off', 'data-autofocus': true });
  const restore = h('button', {
    type: 'button', class: 'primary danger',
    onclick: () => withButton(restore, err, async () => {
      const sure = await confirmBox('Replace your vault with this backup?', [
        'Your vault will be replaced with the logins in the backup. Your current vault (if there is one) is first saved as a separate file next to it.',
        'After restoring, use the backup’s master password to unlock.',
      ], 'Restore', true);
      if (!sure) return;
      const kept = await call('restore_vault', { path: flow.path, password: input.value });
      input.value = '';
      await refreshHome();
      toast(kept ? `Backup restored. Your previous vault was kept at ${kept}` : 'Backup restored.');
    }),
  }, 'Restore this backup');
  onEnter(input, restore);
  return page(
    h('h1', null, 'Restore from a backup'),
    h('p', { class: 'path' }, 'Backup: ', flow.path),
    field('Master password for this backup', input),
    err,
    h('div', { class: 'actions' }, cancel, restore));
}
