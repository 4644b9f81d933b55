// The import's last step: ticking the logins to add to the vault.
import { call } from './calls.js';
import { toast } from './dialogs.js';
import { h, plural } from './dom.js';
import { errorLine, withButton } from './forms.js';
import { refreshHome, ui } from './state.js';
import {
  cancelWizardButton, cutCell, scrollingTable, stepLine,
} from './wizard_frame.js';

export function importReview() {
  const flow = ui.view;
  const err = errorLine();
  const count = h('p', { class: 'muted count' });
  const boxes = flow.rows.map((row) => h('input', {
    type: 'checkbox', checked: row.selected, 'aria-label': `Import ${row.title}`, onchange: () => follow(),
  }));
  const commit = h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(commit, err, async () => {
      const indexes = flow.rows.filter((_, i) => boxes[i].checked).map((row) => row.index);
      const n = await call('import_commit', { indexes });
      await refreshHome();
      toast(`Imported ${plural(n, 'login')} into your vault. Your original file was not changed.`);
    }).then(follow),
  });
  const follow = () => {
    const k = boxes.filter((box) => box.checked).length;
    count.textContent = `${k} of ${flow.rows.length} selected`;
    commit.textContent = `Import ${plural(k, 'login')}`;
    commit.disabled = k === 0;
  };
  follow();
  // Names, websites and usernames keep to one line, so that the warnings stay in view; the
  // count and the buttons stay at the bottom of the window however long the list.
  return [
    stepLine(3),
    h('p', null, 'Tick the logins to add to your vault. Logins that look like ones you already have start unticked.'),
    scrollingTable('Logins to import',
      h('table', { class: 'review' },
        h('colgroup', null, ['import', 'row', 'name', 'website', 'username', 'notes'].map((name) => h('col', { class: `col-${name}` }))),
        h('thead', null, h('tr', null, ['Import', 'Row', 'Name', 'Website', 'Username', 'Notes'].map((t) => h('th', { scope: 'col' }, t)))),
        h('tbody', null, flow.rows.map((row, i) => h('tr', null,
          h('td', null, boxes[i]), h('td', null, String(row.row)), cutCell(row.title),
          cutCell(row.website), cutCell(row.username),
          h('td', { class: 'warnings' }, row.warnings.join(' '))))))),
    h('div', { class: 'action-bar' },
      err,
      h('div', { class: 'actions' }, count, cancelWizardButton(), commit)),
  ];
}
