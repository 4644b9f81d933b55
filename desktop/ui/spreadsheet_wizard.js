// The spreadsheet wizard, for set-up and for import: choosing the file, its password, and
// matching its columns.
import { call, errorText } from './calls.js';
import { toast } from './dialogs.js';
import { h, plural } from './dom.js';
import { errorLine, field, onEnter, page, withButton } from './forms.js';
import { importReview } from './import_review.js';
import { refreshHome, showStep, ui } from './state.js';
import { PLAIN_TEXT_WARNING } from './welcome.js';
import {
  cancelWizardButton, cutCell, scrollingTable, stepLine,
} from './wizard_frame.js';

const MAX_HEADER_ROWS = 30;

const FIELD_USES = [
  ['title', 'Name of account'], ['website', 'Website'], ['username', 'Username'], ['email', 'Email'],
  ['password', 'Password'], ['notes', 'Notes'], ['extra', 'Show as extra detail'], ['ignore', 'Don’t use'],
];

export function wizardScreen() {
  const isImport = ui.view.purpose === 'import';
  const steps = {
    pick: wizardPick, password: wizardPassword, map: wizardMap, review: importReview,
  };
  const screen = page(
    h('h1', null, isImport ? 'Import logins into your vault' : 'Use your Excel spreadsheet'),
    steps[ui.view.step]());
  // The steps with tables take the window's width, so that their columns have room.
  if (ui.view.step === 'map' || ui.view.step === 'review') screen.classList.add('wide');
  return screen;
}

// Loads a preview into the flow and shows the matching step; throws the error text.
async function loadPreview(flow, sheet, headerRow, columns, focusKey) {
  const preview = await call('preview_mapping', { sheet, headerRow, columns });
  flow.preview = preview;
  flow.columns = preview.mapping.columns.map((c) => ({ column: c.column, header: c.header, field: c.field }));
  showStep(flow, 'map', focusKey);
}

function wizardPick() {
  const flow = ui.view;
  const isImport = flow.purpose === 'import';
  const err = errorLine();
  const choose = h('button', {
    type: 'button', class: 'primary', 'data-autofocus': true,
    onclick: () => withButton(choose, err, async () => {
      const path = await call('pick_file', { purpose: flow.purpose });
      if (path === null || path === undefined) return;
      const info = await call('inspect_file', { path });
      flow.path = path;
      flow.info = info;
      flow.fileName = info.file_name;
      if (info.needs_password) {
        showStep(flow, 'password');
        return;
      }
      await loadPreview(flow, info.sheets[0], null, null);
    }),
  }, isImport ? 'Choose file…' : 'Choose spreadsheet…');
  return [
    stepLine(1),
    isImport
      ? h('p', null, 'Pick an Excel (.xlsx or .xls) or CSV file. You’ll match up the columns and review every login before anything is added. The file itself isn’t changed.')
      : [
        h('p', null, 'Choose the Excel file (.xlsx or .xls) that holds your passwords. Ashvelins reads it and shows your logins. It never changes, moves or replaces the file. When you change the spreadsheet in Excel, press Refresh in Ashvelins.'),
        h('p', { class: 'notice warn' }, PLAIN_TEXT_WARNING),
      ],
    err,
    h('div', { class: 'actions' }, cancelWizardButton(), choose),
  ];
}

function wizardPassword() {
  const flow = ui.view;
  const input = h('input', { type: 'password', autocomplete: 'off', 'data-autofocus': true });
  const err = errorLine();
  const open = h('button', {
    type: 'button', class: 'primary',
    onclick: () => withButton(open, err, async () => {
      const info = await call('inspect_file', { path: flow.path, password: input.value });
      flow.info = info;
      input.value = '';
      await loadPreview(flow, info.sheets[0], null, null);
    }),
  }, 'Open');
  onEnter(input, open);
  return [
    h('p', null, `“${flow.fileName}” is encrypted with a password (Excel’s “Encrypt with Password”). Type the password you use to open it in Excel.`),
    h('p', { class: 'muted' }, 'Ashvelins decrypts it only in memory and never saves this password. You’ll be asked for it each time Ashvelins starts.'),
    field('Spreadsheet password', input),
    err,
    h('div', { class: 'actions' }, cancelWizardButton(), open),
  ];
}

function hasEditingProtection(protection) {
  return Boolean(protection) &&
    (protection.workbook_structure || protection.protected_sheet_parts > 0 || protection.modify_password);
}

function wizardMap() {
  const flow = ui.view;
  const isImport = flow.purpose === 'import';
  const preview = flow.preview;
  const err = errorLine();

  // A failed reload keeps the step as it was, choices included.
  const reload = (control, previous, sheet, headerRow, columns) => {
    err.textContent = '';
    control.disabled = true;
    loadPreview(flow, sheet, headerRow, columns, control.dataset.key).catch((failure) => {
      control.value = previous;
      err.textContent = errorText(failure);
    }).finally(() => {
      control.disabled = false;
      if (control.isConnected && document.activeElement === document.body) control.focus();
    });
  };

  const sheetSelect = h('select', {
    'data-key': 'sheet', value: preview.sheet,
    onchange: () => reload(sheetSelect, preview.sheet, sheetSelect.value, null, null),
  }, flow.info.sheets.map((name) => h('option', { value: name }, name)));

  const rowCount = Math.min(preview.max_row + 1, MAX_HEADER_ROWS);
  const rowSelect = h('select', {
    'data-key': 'header-row', value: String(preview.header_row),
    onchange: () => reload(rowSelect, String(preview.header_row), preview.sheet, Number(rowSelect.value), null),
  }, Array.from({ length: rowCount }, (_, i) => h('option', { value: String(i) }, `Row ${i + 1}`)));

  const columnRows = preview.headers.map((header, i) => {
    const current = flow.columns.find((c) => c.column === header.column);
    const select = h('select', {
      'data-key': `column-${header.column}`,
      'aria-label': `Use column ${header.letter} as`,
      value: current ? current.field : 'ignore',
      onchange: () => {
        const columns = flow.columns.map((c) => (c.column === header.column ? { ...c, field: select.value } : c));
        reload(select, current ? current.field : 'ignore', preview.sheet, preview.header_row, columns);
      },
    }, FIELD_USES.map(([value, label]) => h('option', { value }, label)));
    return h('tr', { class: i % 2 ? 'odd' : null },
      h('td', { class: 'letter' }, header.letter),
      header.header ? cutCell(header.header) : h('td', null, h('span', { class: 'muted' }, '(empty)')),
      h('td', null, select));
  });

  const blocked = Boolean(preview.mapping_error) || preview.total === 0;
  const accept = h('button', {
    type: 'button', class: 'primary', disabled: blocked,
    onclick: () => withButton(accept, err, async () => {
      const mapping = { sheet: preview.sheet, header_row: preview.header_row, columns: flow.columns };
      if (isImport) {
        flow.rows = await call('import_review', { mapping });
        showStep(flow, 'review');
        return;
      }
      const n = await call('excel_accept', { mapping });
      await refreshHome();
      toast(`Ashvelins found ${plural(n, 'login')} in your spreadsheet.`);
    }),
  }, isImport ? 'Next: review' : 'Use this spreadsheet');

  return [
    stepLine(2),
    h('p', null, 'File: ', flow.fileName, flow.info.encrypted ? ' (encrypted)' : ''),
    hasEditingProtection(flow.info.protection) && h('p', { class: 'notice warn' },
      'This workbook has editing protection (such as Protect Sheet, Protect Workbook, or a password to modify). That only stops changes in Excel. It isn’t encryption, so Ashvelins can read the file as normal, and so could anyone else.'),
    h('div', { class: 'pair' },
      field('Sheet', sheetSelect),
      field('Which row has the column names?', rowSelect)),
    h('h2', null, 'Match your columns'),
    h('p', { class: 'muted' }, 'Ashvelins guessed what each column holds. Change any that are wrong.'),
    scrollingTable('Your columns',
      h('table', { class: 'columns' },
        h('colgroup', null, ['letter', 'heading', 'use'].map((name) => h('col', { class: `col-${name}` }))),
        h('thead', null, h('tr', null, h('th', { scope: 'col' }, 'Column'), h('th', { scope: 'col' }, 'Heading in your file'), h('th', { scope: 'col' }, 'Use as'))),
        h('tbody', null, columnRows))),
    h('h2', null, 'Preview'),
    preview.mapping_error
      ? h('p', { class: 'notice error' }, preview.mapping_error)
      : h('p', null, `Ashvelins found ${plural(preview.total, 'login')}. Here are the first few (passwords hidden):`),
    scrollingTable('Preview of the logins',
      h('table', { class: 'preview' },
        h('colgroup', null, ['row', 'name', 'website', 'username', 'password', 'notes'].map((name) => h('col', { class: `col-${name}` }))),
        h('thead', null, h('tr', null, ['Row', 'Name', 'Website', 'Username', 'Password', 'Notes'].map((t) => h('th', { scope: 'col' }, t)))),
        h('tbody', null, preview.rows.map((row) => h('tr', null,
          h('td', null, String(row.row)), cutCell(row.title), cutCell(row.website),
          cutCell(row.username), cutCell(row.password), cutCell(row.notes)))))),
    !isImport && !flow.info.encrypted && h('p', { class: 'notice warn' }, PLAIN_TEXT_WARNING),
    err,
    h('div', { class: 'actions' }, cancelWizardButton(), accept),
  ];
}
