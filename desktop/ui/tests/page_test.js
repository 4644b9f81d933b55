#!/usr/bin/env node
'use strict';
// Page tests: every screen and flow of the web page in Debian's Chromium, against the test
// server built from the real dispatcher and Core (see README.md for the protocol).
//
//   node desktop/ui/tests/page_test.js --server PATH [--out DIR] [--only flow,flow]
//
// Exit status: 0 all passed, 1 a flow failed, 77 no test server given (skipped).
const fs = require('fs');
const path = require('path');
const { runFlows, expect, expectEqual, REPO } = require('./harness/run');
const { scratchFolder } = require('./harness/scratch');
const { startUpdateServer } = require('./harness/update_server');

const FIXTURES = path.join(REPO, 'testdata/page');
const XSS = '<img src=x onerror="window.__xss=1">';
const MASTER = 'orbit lantern velvet 42';
const MASK = '••••••••••';
// The core's own text, which the page shows as it comes.
const WRONG_SHEET_PASSWORD = "That spreadsheet password isn't correct.";

// ---- Shared steps --------------------------------------------------------------------

async function createVault(t, password = MASTER) {
  await t.click('Continue');
  await t.click('Create a vault');
  await t.seeHeading('Create your encrypted vault');
  await (await t.field('Master password')).fill(password);
  await (await t.field('Type it again')).fill(password);
  await t.page.getByLabel(/I understand that if I forget/).check();
  await t.click('Create my vault');
  await t.seeHeading('Add Ashvelins to your browser');
}

async function skipBrowserStep(t) {
  await t.click('Skip for now');
  await t.page.waitForSelector('.status-line');
}

async function addLogin(t, { name, websites = '', username = '', password = '', notes = '' }) {
  await t.click('+ Add login');
  await t.seeHeading('Add a login');
  await (await t.field('Name')).fill(name);
  await (await t.field('Website (one per line)')).fill(websites);
  await (await t.field('Username or email')).fill(username);
  if (password) await (await t.field('Password')).fill(password);
  await (await t.field('Notes')).fill(notes);
  await t.click('Save');
  await t.toast('Saved.');
  expect(!(await t.modalOpen()), 'the edit modal closes after saving');
}

// The screen is drawn before its list arrives: wait for the list to be filled (or noted empty).
async function listTitles(t) {
  await t.page.waitForSelector('.entry-list[data-count]');
  return t.page.$$eval('.entry-list .entry-title', (els) => els.map((el) => el.textContent));
}

async function unlockWith(t, password) {
  await (await t.field('Master password')).fill(password);
  await t.page.keyboard.press('Enter');
}

// A copy of a test file in a folder of its own, which the flow may change or move.
function copyFixture(name, folder = FIXTURES) {
  const dir = scratchFolder('ashvelins-files-');
  const target = path.join(dir, name);
  fs.copyFileSync(path.join(folder, name), target);
  return target;
}

// ---- Flows ---------------------------------------------------------------------------

async function welcomeAndChooser(t) {
  await t.seeHeading('Welcome to Ashvelins');
  expectEqual(await t.focusedText(), 'Continue', 'focus on the welcome page');
  await t.shoot('welcome');
  await t.page.keyboard.press('Enter');
  await t.seeHeading('How would you like to use Ashvelins?');
  expect(await t.button('Create a vault').isVisible(), 'without a vault the chooser offers "Create a vault"');
  await t.shoot('chooser');

  await t.page.getByRole('button', { name: 'Restore a vault from a backup file' }).click();
  await t.seeHeading('Restore from a backup');
  expectEqual(await t.focusedText(), 'Choose backup file…', 'focus on the restore step');
  await t.backend.dialogAnswers(null);
  await t.click('Choose backup file…');
  await t.page.waitForFunction(() => window.__harness.calls.some((c) => c.command === 'pick_file'));
  await t.page.waitForTimeout(200);
  await t.seeHeading('Restore from a backup');
  expectEqual(await t.page.$$eval('.error-line', (els) => els.map((el) => el.textContent).join('')), '', 'a cancelled dialog shows no error');
  expectEqual(await t.backend.dialogsAsked(), [{ command: 'pick_file', purpose: 'backup' }], 'dialogs asked');
  await t.shoot('restore-pick');
  await t.click('Cancel');
  await t.seeHeading('How would you like to use Ashvelins?');
}

async function vaultCreation(t) {
  // The window gets the focus, and the refresh it starts answers only after the user has
  // moved on into the form and begun typing.
  await t.page.evaluate(() => window.__harness.hold('get_state', 1000));
  await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await t.click('Continue');
  await t.click('Create a vault');
  await t.seeHeading('Create your encrypted vault');
  expectEqual(await t.focusedText(), 'label:Master password', 'focus on vault creation');
  const master = await t.field('Master password');
  await master.pressSequentially('typed early');
  await t.page.waitForFunction(() => window.__harness.calls.filter((c) => c.command === 'get_state').length === 2);
  await t.page.waitForTimeout(1300);
  await t.page.evaluate(() => window.__harness.hold('get_state', 0));
  expectEqual(await master.inputValue(), 'typed early', 'a late answer to the focus refresh leaves the form alone');
  expectEqual(await t.focusedText(), 'label:Master password', 'the focus stays in the form');
  await master.fill('');
  const again = await t.field('Type it again');
  expectEqual(await master.getAttribute('type'), 'text', 'the new master password is shown at first');
  await t.see('Use at least 10 characters.');

  await master.pressSequentially('a');
  await t.see('Too short. 1 character so far. At least 10 are needed.');
  await master.pressSequentially('bc');
  await t.see('Too short. 3 characters so far. At least 10 are needed.');
  expect(await t.page.$eval('.strength-bar', (el) => el.classList.contains('s0')), 'a short password colours one segment');

  await t.page.getByRole('button', { name: 'Need help generating your password?' }).click();
  await t.page.waitForFunction(() => document.querySelector('input[autocomplete="new-password"]').value.length > 10);
  expect(await t.page.getByText('Write this password down now').isVisible(), 'the write-it-down note shows after a passcode');
  expectEqual(await again.inputValue(), '', 'the passcode goes into the first box only');
  await t.shoot('vault-create');

  await master.fill(MASTER);
  await again.fill('something else entirely');
  await t.click('Create my vault');
  expectEqual(await t.errorLine(), 'The two passwords don’t match.', 'mismatch');
  await again.fill(MASTER);
  await t.click('Create my vault');
  expectEqual(await t.errorLine(), 'Please tick the box to confirm you understand.', 'unticked box');

  await master.fill('short');
  await again.fill('short');
  await t.page.getByLabel(/I understand that if I forget/).check();
  await t.click('Create my vault');
  const tooShort = await t.errorLine();
  expect(tooShort.length > 0, 'the application refuses a short master password');
  await t.seeHeading('Create your encrypted vault');

  await master.fill(MASTER);
  await again.fill(MASTER);
  await t.click('Create my vault');
  await t.toast('Your vault is ready. Add logins, or import them from your spreadsheet in Settings.');
  await t.seeHeading('Add Ashvelins to your browser');
}

async function strengthNewestWins(t) {
  await t.click('Continue');
  await t.click('Create a vault');
  const master = await t.field('Master password');
  // The first answer is held back, so it arrives after the answers to later texts.
  await t.page.evaluate(() => window.__harness.hold('password_strength', 800));
  await master.pressSequentially('a');
  await t.page.evaluate(() => window.__harness.hold('password_strength', 0));
  await master.pressSequentially('bcdefghijklmn');
  const wanted = await t.backend.invoke('password_strength', { password: 'abcdefghijklmn' });
  await t.page.waitForTimeout(1200);
  const advice = await t.page.textContent('.strength-advice');
  expectEqual(advice, wanted.label ? `${wanted.label}. ${wanted.hint}` : wanted.hint, 'only the newest rating shows');
}

const BROWSER_APPS = [
  { id: 'chrome', name: 'Google Chrome', kind: 'chrome', found: true, store_url: 'https://chromewebstore.google.com/detail/ashvelins' },
  { id: 'edge', name: 'Microsoft Edge', kind: 'chrome', found: false, store_url: null },
  { id: 'firefox', name: 'Firefox', kind: 'firefox', found: true, store_url: null },
];
const WAITING = 'Waiting for the extension. After you add it, click its Ashvelins button once so it can connect.';

async function connectionText(t) {
  return t.page.textContent('.connection');
}

async function browserStep(t) {
  await t.backend.answerNext('browser_apps', { result: BROWSER_APPS });
  await createVault(t);
  await t.see('Not in Firefox’s add-on store yet.');
  expect(await t.button('Add to Firefox').isDisabled(), 'no store page: disabled button');
  expectEqual(await t.button('Add to Microsoft Edge').count(), 0, 'a browser not found has no row');
  expectEqual(await connectionText(t), WAITING, 'the connection line before the extension talked');
  expect(!(await t.button('Skip for now').evaluate((el) => el.classList.contains('primary'))), '"Skip for now" is not the primary button');
  await t.shoot('browser-step');

  await t.backend.answerNext('browser_open_store', { error: "Couldn't open Google Chrome: No such file or directory (os error 2)" });
  await t.click('Add to Google Chrome');
  await t.toast("Couldn't open Google Chrome: No such file or directory (os error 2)");
  await t.backend.answerNext('browser_open_store', { result: null });
  await t.click('Add to Google Chrome');
  await t.toast('Opened the extension’s store page in Google Chrome.');
  expectEqual(await t.calls('browser_open_store'), [{ browser: 'chrome' }, { browser: 'chrome' }], 'the store page asked for');

  // The first request of the extension changes the line at once, without any page action.
  const status = await t.backend.extensionRequest('chrome', { v: 1, id: 'page-test-1', type: 'status' });
  expectEqual([status.ok, status.result.state, status.result.mode], [true, 'unlocked', 'vault'], 'the status the extension got');
  await t.page.waitForFunction((w) => document.querySelector('.connection').textContent !== w, WAITING);
  expectEqual(await connectionText(t), '✓ Connected. The extension in Chrome or Edge is talking to Ashvelins.', 'the line after Chrome talked');
  expect(await t.button('Done').evaluate((el) => el.classList.contains('primary')), '"Done" is the primary button once connected');
  expectEqual(await t.button('Skip for now').count(), 0, 'no "Skip for now" once connected');
  await t.backend.extensionRequest('firefox', { v: 1, id: 'page-test-2', type: 'status' });
  await t.page.waitForFunction(() => document.querySelector('.connection').textContent.includes('Firefox'));
  expectEqual(await connectionText(t), '✓ Connected. The extension in Chrome or Edge and Firefox is talking to Ashvelins.', 'both browsers');
  await t.shoot('browser-step-connected');
  await t.click('Done');
  await t.see('Your vault is empty. Press “+ Add login”, or import your spreadsheet from Settings.');
  expectEqual((await t.calls('browser_apps')).length, 1, 'the browser list is fetched once');
  expectEqual((await t.calls('finish_browser_step')).length, 1, 'the step is finished in the application');

  // A fill and a copy by the extension show in the status line as soon as they happened.
  await addLogin(t, { name: 'Mail', websites: 'mail.example.com', username: 'me', password: 'mail-pass-1' });
  const [row] = await t.backend.invoke('list_entries', { query: 'Mail' });
  const fill = await t.backend.extensionRequest('chrome', {
    v: 1, id: 'page-test-3', type: 'get_fill', entry_id: row.id, origin: 'https://mail.example.com', allow_related: false,
  });
  expectEqual(fill.result, { password: 'mail-pass-1', username: 'me' }, 'the fill the extension got');
  await t.see('Last browser request: filled “Mail” on mail.example.com at');
  await t.shoot('main-last-browser');
  await t.backend.extensionRequest('firefox', {
    v: 1, id: 'page-test-4', type: 'copy', entry_id: row.id, field: 'password', origin: 'https://mail.example.com', allow_related: false,
  });
  await t.see('Last browser request: copied “Mail” on mail.example.com at');
  expectEqual(await t.backend.clipboard(), 'mail-pass-1', 'the extension’s copy went to the clipboard');
}

// The browser part of the settings: the browser buttons, the connection line and the manifest
// status of the application's own browser integration inside the test's home folder.
async function browserSettings(t) {
  await t.backend.answerNext('browser_apps', { error: 'The browser list could not be read.' });
  await createVault(t);
  await t.see('Ashvelins didn’t find Chrome, Edge or Firefox on this computer. You can add the extension later from Settings.');
  await t.shoot('browser-step-none');
  await skipBrowserStep(t);

  // Chromium and Firefox have run in this home folder; Chrome and Edge have not.
  fs.mkdirSync(path.join(t.backend.home(), '.config/chromium'), { recursive: true });
  fs.mkdirSync(path.join(t.backend.home(), '.mozilla'), { recursive: true });
  await t.backend.answerNext('browser_apps', { result: BROWSER_APPS });
  await t.page.evaluate(() => window.__harness.hold('browser_status', 800));
  await t.click('Settings');
  await t.page.getByText('Checking…', { exact: true }).waitFor();
  await t.page.evaluate(() => window.__harness.hold('browser_status', 0));
  await t.seeHeading('Browser connection');
  expectEqual(await t.page.$$eval('.browser-status li', (els) => els.map((el) => el.textContent)),
    ['Chrome: not set up', 'Chromium: not set up', 'Edge: not found on this computer', 'Firefox: not set up'],
    'the manifest status of each browser: an installed browser that never ran is there, only not set up');
  expectEqual((await t.calls('browser_apps')).length, 2, 'a failed browser list is not kept');
  await t.button('Add to Google Chrome').waitFor();
  expectEqual(await connectionText(t), WAITING, 'the connection line in the settings');

  // Repairing for real: first a file stands where Chromium's manifest folder belongs, then not.
  const blocker = path.join(t.backend.home(), '.config/chromium/NativeMessagingHosts');
  fs.writeFileSync(blocker, '');
  await t.click('Repair browser connection');
  await t.page.waitForFunction(() => /NativeMessagingHosts.*Not a directory/.test(document.getElementById('toast').textContent));
  fs.rmSync(blocker);
  await t.click('Repair browser connection');
  await t.toast('Browser connection set up. Restart your browser if the extension still says Ashvelins isn’t installed.');
  await t.seeHeading('Browser connection');
  await t.shoot('settings-browsers');

  // Turning filling off: the extension is refused, and the settings offer to turn it on.
  await t.click('Turn off browser filling');
  await t.toast('Browser filling is off.');
  await t.button('Turn on browser filling').waitFor();
  expectEqual(await t.button('Turn off browser filling').count(), 0, 'no "Turn off" while filling is off');
  const refused = await t.backend.extensionRequest('firefox', { v: 1, id: 'page-test-5', type: 'list_matches', origin: 'https://example.com' });
  expectEqual([refused.ok, refused.error.code], [false, 'not_allowed'], 'the extension is refused while filling is off');
  // The extension talked: a form is never redrawn under the user's hands, the next visit shows it.
  await t.page.waitForTimeout(300);
  expectEqual(await connectionText(t), WAITING, 'the settings are not redrawn by the event');
  await t.click('← Back to my logins');
  await t.click('Settings');
  await t.see('✓ Connected. The extension in Firefox is talking to Ashvelins.');

  // A system without any manifest folder, then a status that cannot be read.
  await t.backend.answerNext('browser_status', { result: [] });
  await t.backend.answerNext('browser_install', { result: [] });
  await t.click('Turn on browser filling');
  await t.toast('Browser connection set up. Restart your browser if the extension still says Ashvelins isn’t installed.');
  await t.see('Not supported on this system.');
  await t.button('Turn off browser filling').waitFor();
  await t.backend.answerNext('browser_status', { error: 'The status could not be read.' });
  await t.click('← Back to my logins');
  await t.click('Settings');
  await t.page.waitForFunction(() => window.__harness.calls.filter((c) => c.command === 'browser_status').length >= 6);
  await t.page.waitForTimeout(300);
  expectEqual(await t.page.textContent('.browser-status'), 'Checking…', 'a failed status request leaves "Checking…"');
}

async function mainScreen(t) {
  await createVault(t);
  await skipBrowserStep(t);
  expectEqual(await t.focusedText(), 'Search logins', 'the search box has the focus');
  await t.see('0 logins in your encrypted vault. It locks after 15 minutes without use.');
  await t.shoot('main-empty');

  // The edit modal: focus, generation, Escape.
  await t.click('+ Add login');
  await t.seeHeading('Add a login');
  expectEqual(await t.focusedText(), 'label:Name', 'focus in the edit modal');
  expect(await t.page.evaluate(() => document.getElementById('app').inert), 'the screen behind a modal is inert');
  await t.click('Generate');
  await t.see('New password filled in. Press Show to see it. It’s kept when you press Save.');
  expect((await (await t.field('Password')).inputValue()).length >= 10, 'Generate fills the password box');
  expect(await t.button('↻ Generate another').isVisible(), 'the button says "↻ Generate another" after a generation');
  await t.shoot('edit-modal');
  await t.page.keyboard.press('Escape');
  expect(!(await t.modalOpen()), 'Escape closes the modal');

  await addLogin(t, { name: XSS, websites: 'example.com\nnot a web address', username: 'alice', password: 'first-secret-1', notes: XSS });
  await t.see('1 login in your encrypted vault. It locks after 15 minutes without use.');
  await addLogin(t, { name: 'Bank', username: 'bob', password: 'bank-pass-2', notes: 'card pin hint' });
  await addLogin(t, { name: 'Alpha', websites: 'alpha.example.net', username: '', password: '' });
  expectEqual(await listTitles(t), ['<img src=x onerror="window.__xss=1">', 'Alpha', 'Bank'].sort((a, b) => a.toLowerCase() < b.toLowerCase() ? -1 : 1), 'list order');
  expect(await t.page.evaluate(() => window.__xss === undefined && document.querySelectorAll('#app img').length === 0),
    'a login titled like markup shows as text and runs nothing');
  await t.shoot('main-list');

  // Keyboard: Tab from the search box reaches the list, the arrows move, Enter opens.
  const search = await t.page.getByLabel('Search logins');
  await search.focus();
  await t.page.keyboard.press('Tab');
  expect(await t.page.evaluate(() => document.activeElement.classList.contains('entry')), 'Tab from the search box reaches the list');
  await t.page.keyboard.press('ArrowDown');
  await t.page.keyboard.press('Enter');
  await t.page.waitForFunction(() => document.querySelector('.detail-title') && document.querySelector('.detail-title').textContent === 'Alpha');
  await t.page.keyboard.press('ArrowUp');
  await t.page.keyboard.press('ArrowUp');
  expectEqual(await t.focusedText(), 'Search logins', 'ArrowUp from the first row returns to the search box');

  // Search.
  await search.fill('zzz');
  await t.see('No logins match your search.');
  await search.fill('BAN');
  await t.page.waitForFunction(() => document.querySelectorAll('.entry').length === 1);
  await search.fill('');
  await t.page.waitForFunction(() => document.querySelectorAll('.entry').length === 3);

  // Detail of a login without a website, then one with.
  await t.page.getByRole('button', { name: /^Bank/ }).click();
  await t.see('This login has no web address, so the browser extension can’t offer it. Press Edit to add one.');
  await t.page.getByRole('button', { name: /^<img/ }).click();
  await t.page.waitForSelector('.detail-title');
  expectEqual(await t.page.textContent('.detail-title'), XSS, 'the title is shown as text');
  await t.see('Websites');
  await t.shoot('main-detail');

  await t.click('Open website');
  await t.page.waitForTimeout(300);
  expectEqual(await t.backend.opened(), ['https://example.com'], 'the website opened');

  await t.click('Copy username');
  await t.toast('Username copied. It will be cleared from the clipboard in 30 seconds.');
  expectEqual(await t.backend.clipboard(), 'alice', 'the clipboard holds the username');
  await t.click('Copy password');
  await t.toast('Password copied. It will be cleared from the clipboard in 30 seconds.');
  expectEqual(await t.backend.clipboard(), 'first-secret-1', 'the clipboard holds the password');

  // Reveal, and the 20-second mask with a restart.
  await t.page.getByRole('button', { name: 'Show password' }).click();
  await t.page.waitForFunction(() => document.querySelector('.secret').textContent === 'first-secret-1');
  await t.shoot('main-revealed');
  await t.page.clock.runFor(15000);
  await t.page.getByRole('button', { name: 'Hide password' }).click();
  expectEqual(await t.page.textContent('.secret'), MASK, 'Hide masks the value');
  await t.page.getByRole('button', { name: 'Show password' }).click();
  await t.page.waitForFunction(() => document.querySelector('.secret').textContent === 'first-secret-1');
  await t.page.clock.runFor(15000);
  expectEqual(await t.page.textContent('.secret'), 'first-secret-1', 'revealing again restarts the 20 seconds');
  await t.page.clock.runFor(6000);
  expectEqual(await t.page.textContent('.secret'), MASK, 'the password is masked again after 20 seconds');

  // Edit.
  await t.click('Edit');
  await t.seeHeading('Edit login');
  expectEqual(await (await t.field('Password')).inputValue(), 'first-secret-1', 'editing fills the stored password');
  await (await t.field('Username or email')).fill('alice2');
  await t.click('Save');
  await t.toast('Saved.');
  await t.page.waitForFunction(() => document.querySelector('.detail') && document.querySelector('.detail').textContent.includes('alice2'));

  // Delete.
  await t.click('Delete');
  await t.seeHeading(`Delete “${XSS}”?`);
  await t.shoot('delete-confirm');
  await t.page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
  await t.toast('Login deleted.');
  await t.page.waitForFunction(() => document.querySelectorAll('.entry').length === 2);
  await t.see('Choose a login on the left, or search for one.');
}

async function lockAndUnlock(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await addLogin(t, { name: 'Mail', websites: 'mail.example.com', username: 'me', password: 'mail-pass-1' });

  await t.click('Lock');
  await t.seeHeading('Ashvelins is locked');
  expectEqual(await t.focusedText(), 'label:Master password', 'focus on the unlock screen');
  await t.shoot('vault-unlock');
  await unlockWith(t, 'not the password at all');
  expect((await t.errorLine()).length > 0, 'a wrong password shows the application’s error');

  await t.click('Forgot your master password?');
  await t.seeHeading('If you’ve forgotten your master password');
  expectEqual(await t.focusedText(), 'Keep trying', 'focus in the forgotten-password modal');
  await t.shoot('forgot-password');
  await t.page.keyboard.press('Escape');
  expect(!(await t.modalOpen()), 'Escape closes the forgotten-password modal');

  await unlockWith(t, MASTER);
  await t.page.waitForSelector('.status-line');
  await (await t.page.getByLabel('Search logins')).fill('mail');
  await t.page.waitForFunction(() => document.querySelectorAll('.entry').length === 1);

  // The idle lock closes an open modal and shows the unlock screen.
  await t.click('+ Add login');
  await t.seeHeading('Add a login');
  const { locked } = await t.backend.advanceClock(16 * 60);
  expect(locked, 'the idle lock locked the vault');
  await t.seeHeading('Ashvelins is locked');
  expect(!(await t.modalOpen()), 'a lock closes the open modal');

  // A vault recovered from its ".new" sibling shows the notice until OK.
  const file = path.join(t.backend.dataDir, 'vault.ashvelins');
  fs.renameSync(file, `${file}.new`);
  await unlockWith(t, MASTER);
  await t.see('Ashvelins was interrupted while saving last time.');
  await t.shoot('main-notice');
  await t.page.getByRole('button', { name: 'OK', exact: true }).click();
  await t.page.waitForFunction(() => !document.querySelector('.notice.warn'));

  // One login, one minute: singular words.
  await t.click('Settings');
  await (await t.field('Lock Ashvelins after this long without use')).selectOption({ label: '1 minute' });
  await t.toast('Saved.');
  await t.click('← Back to my logins');
  await t.see('1 login in your encrypted vault. It locks after 1 minute without use.');
  await t.shoot('main-one-login');
}

async function spreadsheetWizard(t) {
  const workbook = copyFixture('logins.xlsx');
  await t.click('Continue');
  await t.click('Choose my spreadsheet');
  await t.seeHeading('Use your Excel spreadsheet');
  await t.see('Step 1 of 2');
  expectEqual(await t.focusedText(), 'Choose spreadsheet…', 'focus on the pick step');
  await t.shoot('wizard-pick');

  await t.backend.dialogAnswers(null);
  await t.click('Choose spreadsheet…');
  await t.page.waitForTimeout(300);
  await t.see('Step 1 of 2');

  await t.backend.dialogAnswers(path.join(REPO, 'testdata/sheet/plain.doc'));
  await t.click('Choose spreadsheet…');
  expect((await t.errorLine()).length > 0, 'a file that is not a workbook shows the load error');

  await t.backend.dialogAnswers(path.join(REPO, 'testdata/offcrypto/example_password.xlsx'));
  await t.click('Choose spreadsheet…');
  await t.see('“example_password.xlsx” is encrypted with a password');
  expectEqual(await t.focusedText(), 'label:Spreadsheet password', 'focus on the password step');
  await t.shoot('wizard-password');
  await (await t.field('Spreadsheet password')).fill('wrong password');
  await t.page.keyboard.press('Enter');
  expectEqual(await t.errorLine(), WRONG_SHEET_PASSWORD, 'a wrong workbook password');
  await (await t.field('Spreadsheet password')).fill('Password1234_');
  await t.click('Open');
  await t.see('File: example_password.xlsx (encrypted)');
  expectEqual(await t.page.locator('.notice.warn').count(), 0, 'an encrypted workbook gets no plain-text warning on the matching step');
  await t.click('Cancel');
  await t.seeHeading('How would you like to use Ashvelins?');

  // Editing protection is not encryption: the matching step says so.
  await t.click('Choose my spreadsheet');
  await t.backend.dialogAnswers(copyFixture('logins_protected.xlsx'));
  await t.click('Choose spreadsheet…');
  await t.see('This workbook has editing protection (such as Protect Sheet, Protect Workbook, or a password to modify). That only stops changes in Excel. It isn’t encryption, so Ashvelins can read the file as normal, and so could anyone else.');
  await t.shoot('wizard-protected');
  await t.click('Cancel');
  await t.seeHeading('How would you like to use Ashvelins?');
  expectEqual((await t.calls('cancel_pending')).length, 2, 'each Cancel drops the picked file in the application');

  await t.click('Choose my spreadsheet');
  await t.backend.dialogAnswers(workbook);
  await t.click('Choose spreadsheet…');
  await t.seeHeading('Match your columns');
  await t.see('Step 2 of 2');
  const rowSelect = await t.field('Which row has the column names?');
  expectEqual(await rowSelect.inputValue(), '1', 'the detected heading row is row 2');
  expectEqual(await rowSelect.locator('option').allTextContents(), ['Row 1', 'Row 2', 'Row 3', 'Row 4', 'Row 5', 'Row 6', 'Row 7'],
    'a sheet of seven rows (max_row 6) offers seven heading rows');
  expectEqual(await t.page.$eval('table.columns tbody tr:nth-child(5) td:nth-child(2)', (el) => el.textContent), XSS, 'a heading like markup shows as text');
  expectEqual(await t.page.$eval('table.preview tbody tr:last-child td:nth-child(2)', (el) => el.textContent), XSS, 'a login title like markup shows as text');
  expect(await t.page.evaluate(() => window.__xss === undefined && document.querySelectorAll('#app img').length === 0), 'the heading ran nothing');
  const shownText = await t.page.textContent('#app');
  expect(!/secret-\d/.test(shownText), 'the matching step shows no password of the workbook');
  await t.shoot('wizard-map');

  // Another sheet: its own preview with nothing to accept; back to the logins.
  const sheetSelect = await t.field('Sheet');
  expectEqual(await sheetSelect.locator('option').allTextContents(), ['Logins', 'Old'], 'the sheets of the workbook');
  await sheetSelect.selectOption('Old');
  await t.page.waitForFunction(() => document.querySelector('[data-key="sheet"]').value === 'Old' && !document.querySelector('[data-key="sheet"]').disabled);
  expectEqual(await t.page.$$eval('table.columns tbody td:nth-child(2)', (els) => els.map((el) => el.textContent)), ['Nothing', 'here'], 'the headings of the other sheet');
  expect(await t.button('Use this spreadsheet').isDisabled(), 'a sheet without logins cannot be accepted');
  await t.shoot('wizard-map-other-sheet');
  await (await t.field('Sheet')).selectOption('Logins');
  await t.page.waitForFunction(() => document.querySelector('[data-key="header-row"]').value === '1' && !document.querySelector('[data-key="sheet"]').disabled);

  const useOf = (letter) => t.page.getByLabel(`Use column ${letter} as`, { exact: true });
  const before = await Promise.all(['A', 'B', 'C', 'D', 'E'].map(async (l) => (await useOf(l)).inputValue()));
  expectEqual(before.slice(0, 4), ['title', 'website', 'username', 'password'], 'guessed uses');
  await (await useOf('B')).selectOption('notes');
  await t.page.waitForFunction(() => document.querySelector('[data-key="column-1"]').value === 'notes' && !document.querySelector('[data-key="column-1"]').disabled);
  expectEqual(await t.page.evaluate(() => document.activeElement.dataset.key), 'column-1', 'the changed choice keeps the focus after the reload');
  const after = await Promise.all(['A', 'B', 'C', 'D', 'E'].map(async (l) => (await useOf(l)).inputValue()));
  expectEqual(after, [before[0], 'notes', ...before.slice(2)], 'changing one use keeps the others');
  await (await useOf('D')).selectOption('username');
  await t.page.waitForSelector('.notice.error');
  expect(await t.button('Use this spreadsheet').isDisabled(), 'a mapping error disables the accept button');
  await t.shoot('wizard-map-error');
  await (await useOf('D')).selectOption('password');
  await (await useOf('B')).selectOption('website');
  await t.page.waitForFunction(() => !document.querySelector('.notice.error'));
  await rowSelect.selectOption('0');
  await t.page.waitForFunction(() => document.querySelector('[data-key="header-row"]').value === '0');
  await (await t.field('Which row has the column names?')).selectOption('1');
  await t.page.waitForFunction(() => document.querySelector('[data-key="column-1"]').value === 'website');

  await t.click('Use this spreadsheet');
  await t.toast('Ashvelins found 5 logins in your spreadsheet.');
  await skipBrowserStep(t);
  await t.see('Reading “logins.xlsx” (sheet “Logins”): 5 logins, last read at');
  await t.see('The file itself isn’t encrypted.');
  expectEqual(await t.button('Lock').count(), 0, 'a plain spreadsheet cannot be locked');
  await t.page.getByRole('button', { name: /^Bank/ }).click();
  await t.see('of your spreadsheet. To change it, edit the spreadsheet in Excel, save it, then press Refresh.');
  expectEqual(await t.button('Edit').count(), 0, 'spreadsheet logins are not editable');
  await t.shoot('main-spreadsheet');

  // Every read gives the logins new ids; the login shown stays shown while the file holds it.
  await t.click('Refresh');
  await t.toast('Read 5 logins from your spreadsheet. No changes since the last time.');
  await detailShows(t, 'Bank', 'From row 4 ', 'after a refresh of the unchanged file');
  fs.copyFileSync(path.join(FIXTURES, 'logins_changed.xlsx'), workbook);
  await t.click('Refresh');
  await t.toast('Read 6 logins from your spreadsheet. The spreadsheet had changed, and Ashvelins now shows the latest version.');
  await detailShows(t, 'Bank', 'From row 4 ', 'after a login was added below it');
  fs.copyFileSync(path.join(FIXTURES, 'logins_moved.xlsx'), workbook);
  await t.click('Refresh');
  await t.toast('Read 6 logins from your spreadsheet. The spreadsheet had changed, and Ashvelins now shows the latest version.');
  await detailShows(t, 'Bank', 'From row 5 ', 'after its row moved (row 4 now holds Mail)');
  await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await detailShows(t, 'Bank', 'From row 5 ', 'after the window got the focus');
  fs.copyFileSync(path.join(FIXTURES, 'logins_renamed.xlsx'), workbook);
  await t.click('Refresh');
  await t.toast('Read 5 logins from your spreadsheet. The spreadsheet had changed, and Ashvelins now shows the latest version.');
  await t.page.waitForFunction(() => document.querySelector('.detail .notice.error'));
  expectEqual(await t.page.textContent('.detail'), 'That login is no longer available. It may have changed in the spreadsheet.',
    'a row that now holds another login (another username) does not count');
  await t.shoot('main-spreadsheet-gone');

  // The file disappears: the load error, then the error screen.
  fs.renameSync(workbook, `${workbook}.away`);
  await t.click('Refresh');
  await t.seeHeading('Ashvelins can’t read your spreadsheet');
  const loadError = await t.page.textContent('#toast');
  expect(loadError !== '' && !loadError.startsWith('Read'), `the load error as a toast: "${loadError}"`);
  expectEqual(await t.page.textContent('.notice.error'), loadError, 'the error screen shows the load error');
  await t.see(`Looking for: ${workbook}`);
  await t.shoot('workbook-error');
  await t.click('Try again');
  expectEqual(await t.errorLine(), loadError, '"Try again" with the file still gone shows the error');
  await t.click('Choose the file again');
  await t.seeHeading('Use your Excel spreadsheet');
  await t.see('Step 1 of 2');
  await t.click('Cancel');
  await t.seeHeading('Ashvelins can’t read your spreadsheet');
  fs.renameSync(`${workbook}.away`, workbook);
  await t.click('Try again');
  await t.page.waitForSelector('.status-line');

  // The same file, now encrypted: the workbook unlock screen.
  fs.copyFileSync(path.join(REPO, 'testdata/offcrypto/example_password.xlsx'), workbook);
  await t.click('Refresh');
  await t.seeHeading('Your spreadsheet is password-protected');
  await t.see('Type the password you use to open “logins.xlsx” in Excel.');
  await t.shoot('workbook-unlock');
  await (await t.field('Spreadsheet password')).fill('not it');
  await t.page.keyboard.press('Enter');
  expectEqual(await t.errorLine(), WRONG_SHEET_PASSWORD, 'a wrong spreadsheet password');

  await t.page.getByRole('button', { name: 'Use Ashvelins differently' }).click();
  await t.seeHeading('Use Ashvelins differently?');
  await t.shoot('use-differently');
  await t.click('Go to start screen');
  await t.seeHeading('How would you like to use Ashvelins?');
}

// The detail pane shows this login (and no error) once the loads have settled, and the list
// marks it.
async function detailShows(t, title, rowText, when) {
  await t.page.waitForTimeout(500);
  await t.page.waitForFunction(([wanted, row]) => {
    const detail = document.querySelector('.detail');
    const heading = detail && detail.querySelector('.detail-title');
    return Boolean(heading) && heading.textContent === wanted && detail.textContent.includes(row);
  }, [title, rowText], { timeout: 5000 }).catch(async () => {
    throw new Error(`the detail pane ${when}: "${await t.page.textContent('.detail')}"`);
  });
  expectEqual(await t.page.$$eval('button.entry.selected .entry-title', (els) => els.map((el) => el.textContent)), [title],
    `the list marks the login shown ${when}`);
}

// One login: every count in singular.
async function oneLogin(t) {
  const workbook = copyFixture('one_login.xlsx');
  await t.click('Continue');
  await t.click('Choose my spreadsheet');
  await t.backend.dialogAnswers(workbook);
  await t.click('Choose spreadsheet…');
  await t.see('Ashvelins found 1 login. Here are the first few (passwords hidden):');
  await t.click('Use this spreadsheet');
  await t.toast('Ashvelins found 1 login in your spreadsheet.');
  await skipBrowserStep(t);
  await t.see('Reading “one_login.xlsx” (sheet “Logins”): 1 login, last read at');
  await t.click('Refresh');
  await t.toast('Read 1 login from your spreadsheet. No changes since the last time.');
  await t.shoot('main-spreadsheet-one-login');
}

// A workbook missing, then a folder in its place, then back encrypted: "Try again" leads to
// the password prompt, not to the earlier error.
async function workbookBackEncrypted(t) {
  const workbook = copyFixture('logins.xlsx');
  await useSpreadsheet(t, workbook);
  fs.rmSync(workbook);
  await t.click('Refresh');
  await t.seeHeading('Ashvelins can’t read your spreadsheet');
  fs.mkdirSync(workbook);
  await t.click('Try again');
  expectEqual(await t.errorLine(), "This file isn't an Excel workbook (.xlsx or .xls).", 'a folder at the path');
  await t.seeHeading('Ashvelins can’t read your spreadsheet');
  fs.rmdirSync(workbook);
  fs.copyFileSync(path.join(REPO, 'testdata/spreadsheet/logins_encrypted.xlsx'), workbook);
  await t.click('Try again');
  await t.seeHeading('Your spreadsheet is password-protected');
  await t.see('Type the password you use to open “logins.xlsx” in Excel.');
  await t.shoot('workbook-back-encrypted');
}

async function settingsScreen(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await addLogin(t, { name: 'Before backup', websites: 'one.example.com', username: 'u1', password: 'p1' });
  await t.click('Settings');
  await t.seeHeading('Settings');
  await t.see('Browser connection');
  await t.shoot('settings');

  const idle = await t.field('Lock Ashvelins after this long without use');
  expectEqual(await idle.locator('option').allTextContents(), ['1 minute', '5 minutes', '15 minutes', '30 minutes', '1 hour', '4 hours'], 'idle choices');
  await idle.selectOption({ label: '1 hour' });
  await t.toast('Saved.');
  expectEqual((await t.calls('set_preferences')).pop(), { idle: 60 }, 'one hour sends 60');
  await (await t.field('Clear copied passwords from the clipboard after')).selectOption({ label: '60 seconds' });
  await t.toast('Saved.');
  expectEqual((await t.calls('set_preferences')).pop(), { clipboard: 60 }, 'the clipboard choice');
  await t.page.getByLabel('Check for updates automatically').uncheck();
  await t.toast('Saved.');
  expectEqual((await t.calls('set_preferences')).pop(), { updates: false }, 'the update-check choice');

  await t.backend.answerNext('check_for_update', { result: '0.2.0' });
  await t.click('Check now');
  await t.toast('Ashvelins 0.2.0 is available.');

  await t.click('Turn off browser filling');
  await t.toast('Browser filling is off.');
  await t.button('Turn on browser filling').waitFor();

  // Backup.
  const backupDir = scratchFolder('ashvelins-backup-');
  const backup = path.join(backupDir, 'Ashvelins Backup.ashvelins');
  await t.backend.dialogAnswers(null);
  await t.click('Make a backup…');
  await t.page.waitForTimeout(300);
  expect(!fs.existsSync(backup), 'a cancelled backup writes nothing');
  await t.backend.dialogAnswers(backup);
  await t.click('Make a backup…');
  await t.toast('Encrypted backup saved.');
  expect(fs.existsSync(backup), 'the backup file exists');

  // Change the master password.
  await t.click('Change master password');
  await t.seeHeading('Change master password');
  expectEqual(await t.focusedText(), 'label:Current master password', 'focus in the change-password modal');
  await t.shoot('change-password');
  const newMaster = 'harbor copper meadow 77';
  await (await t.field('Current master password')).fill(MASTER);
  await (await t.field('New master password')).fill(newMaster);
  await (await t.field('Type the new one again')).fill('different text');
  await t.click('Change password');
  expectEqual(await t.errorLine(), 'The new passwords don’t match.', 'mismatch in the modal');
  await (await t.field('Current master password')).fill('wrong current password');
  await (await t.field('Type the new one again')).fill(newMaster);
  await t.click('Change password');
  expect((await t.errorLine()).length > 0, 'a wrong current password shows the error');
  await (await t.field('Current master password')).fill(MASTER);
  await t.click('Change password');
  await t.toast('Master password changed. Older backups still use the password they were made with.');

  // Restore the backup over a changed vault.
  await t.click('← Back to my logins');
  await addLogin(t, { name: 'After backup', websites: 'two.example.com', username: 'u2', password: 'p2' });
  await t.click('Settings');
  await t.click('Restore from a backup…');
  await t.seeHeading('Restore from a backup');
  await t.backend.dialogAnswers(backup);
  await t.click('Choose backup file…');
  await t.see(`Backup: ${backup}`);
  await t.shoot('restore-password');
  await (await t.field('Master password for this backup')).fill(newMaster);
  await t.click('Restore this backup');
  await t.seeHeading('Replace your vault with this backup?');
  await t.shoot('restore-confirm');
  await t.click('Restore');
  expect((await t.errorLine()).length > 0, 'the wrong backup password shows the error');
  await (await t.field('Master password for this backup')).fill(MASTER);
  await t.click('Restore this backup');
  await t.click('Restore');
  await t.page.waitForFunction(() => document.getElementById('toast').textContent.startsWith('Backup restored.'));
  const unlockShown = await t.heading('Ashvelins is locked').count();
  if (unlockShown) await unlockWith(t, MASTER);
  await t.page.waitForSelector('.status-line');
  expectEqual(await listTitles(t), ['Before backup'], 'the restored vault has the backup’s logins');

  // Leaving the mode, then setting the vault aside.
  await t.click('Settings');
  await t.click('Use Ashvelins differently…');
  await t.click('Go to start screen');
  await t.seeHeading('How would you like to use Ashvelins?');
  expect(await t.button('Open my vault').isVisible(), 'with a vault on disk the chooser offers "Open my vault"');
  await t.shoot('chooser-vault');
  await t.click('Open my vault');
  await t.seeHeading('Ashvelins is locked');
  await t.shoot('vault-open');
  await t.click('Back');
  await t.seeHeading('How would you like to use Ashvelins?');
  await t.page.getByRole('button', { name: 'Forgot its password? Start a new vault' }).click();
  await t.seeHeading('Start over without your old vault?');
  await t.shoot('start-over');
  await t.click('Set it aside and start over');
  await t.page.waitForFunction(() => /^Your old vault was kept as “vault\.set-aside-.*”\.$|^Ready to start over\.$/.test(document.getElementById('toast').textContent));
  await t.button('Create a vault').waitFor();
}

async function useSpreadsheet(t, workbook, password) {
  await t.click('Continue');
  await t.click('Choose my spreadsheet');
  await t.backend.dialogAnswers(workbook);
  await t.click('Choose spreadsheet…');
  if (password) {
    await (await t.field('Spreadsheet password')).fill(password);
    await t.click('Open');
  }
  await t.click('Use this spreadsheet');
  await skipBrowserStep(t);
}

async function spreadsheetSettings(t) {
  await useSpreadsheet(t, copyFixture('logins.xlsx'));
  expectEqual(await t.button('Lock').count(), 0, 'a plain spreadsheet has no Lock button');
  await t.click('Settings');
  await t.see('A plain spreadsheet can’t be locked, because the file itself isn’t encrypted.');
  expectEqual(await t.page.getByLabel('Lock Ashvelins after this long without use').count(), 0, 'no idle choice for a plain spreadsheet');
  await t.see('You’re using your spreadsheet “logins.xlsx”. Ashvelins only reads it.');
  for (const absent of ['Make a backup…', 'Import…', 'Change master password']) {
    expectEqual(await t.button(absent).count(), 0, `no "${absent}" in spreadsheet mode`);
  }
  await (await t.field('Clear copied passwords from the clipboard after')).selectOption({ label: '120 seconds' });
  await t.toast('Saved.');
  expectEqual((await t.calls('set_preferences')).pop(), { clipboard: 120 }, 'the clipboard choice');
  await t.shoot('settings-spreadsheet');

  // The idle lock leaves a plain spreadsheet open.
  const { locked } = await t.backend.advanceClock(60 * 60);
  expect(!locked, 'the idle lock does not apply to a plain spreadsheet');
  await t.click('← Back to my logins');
  await t.see('5 logins, last read at');
}

// A workbook behind Excel's "Encrypt with Password": set up, refreshed without asking again,
// locked by hand and by the idle lock, unlocked with its password.
async function encryptedSpreadsheet(t) {
  const password = 'open sesame 42';
  const workbook = copyFixture('logins_encrypted.xlsx', path.join(REPO, 'testdata/spreadsheet'));
  await t.click('Continue');
  await t.click('Choose my spreadsheet');
  await t.backend.dialogAnswers(workbook);
  await t.click('Choose spreadsheet…');
  await t.see('“logins_encrypted.xlsx” is encrypted with a password (Excel’s “Encrypt with Password”). Type the password you use to open it in Excel.');
  await (await t.field('Spreadsheet password')).fill(password);
  await t.click('Open');
  await t.see('File: logins_encrypted.xlsx (encrypted)');
  expectEqual(await (await t.page.locator('input[type="password"]')).count(), 0, 'the password box is gone after opening');
  expectEqual(await t.page.locator('.notice.warn').count(), 0, 'no plain-text warning for an encrypted workbook');
  await t.shoot('wizard-map-encrypted');
  await t.click('Use this spreadsheet');
  await t.toast('Ashvelins found 2 logins in your spreadsheet.');
  await skipBrowserStep(t);

  const status = await t.page.textContent('.status-line');
  expect(status.startsWith('Reading “logins_encrypted.xlsx” (sheet “Logins”): 2 logins, last read at '), `status line: ${status}`);
  expect(!status.includes('isn’t encrypted'), 'an encrypted workbook is not called unencrypted');
  await t.button('Lock').waitFor();
  await t.shoot('main-encrypted-spreadsheet');
  await t.click('Refresh');
  await t.toast('Read 2 logins from your spreadsheet. No changes since the last time.');
  const settingsFile = fs.readFileSync(path.join(t.backend.dataDir, 'settings.json'), 'utf8');
  expect(!settingsFile.includes(password), 'the workbook password is not in the settings file');

  await t.click('Settings');
  const idle = await t.field('Lock Ashvelins after this long without use');
  expectEqual(await idle.inputValue(), '15', 'an encrypted workbook has the idle choice');
  await t.see('You’re using your spreadsheet “logins_encrypted.xlsx”. Ashvelins only reads it.');
  await t.click('← Back to my logins');

  await t.click('Lock');
  await t.seeHeading('Your spreadsheet is password-protected');
  await t.see('Type the password you use to open “logins_encrypted.xlsx” in Excel. Ashvelins doesn’t save it.');
  expectEqual(await t.focusedText(), 'label:Spreadsheet password', 'focus on the workbook unlock screen');
  await (await t.field('Spreadsheet password')).fill('not the password');
  await t.page.keyboard.press('Enter');
  expectEqual(await t.errorLine(), WRONG_SHEET_PASSWORD, 'a wrong password on the workbook unlock screen');
  await t.page.waitForFunction(() => !document.querySelector('.actions button.primary').disabled);
  expectEqual(await (await t.field('Spreadsheet password')).evaluate((el) => [document.activeElement === el, el.selectionStart, el.selectionEnd]),
    [true, 0, 16], 'after a wrong password the box has the focus and its text is selected');
  await (await t.field('Spreadsheet password')).fill(password);
  await t.click('Open spreadsheet');
  await t.page.waitForSelector('.status-line');
  expectEqual(await listTitles(t), ['Bank', 'Mail'], 'the logins after unlocking');

  const { locked } = await t.backend.advanceClock(16 * 60);
  expect(locked, 'the idle lock locks an encrypted workbook');
  await t.seeHeading('Your spreadsheet is password-protected');
}

async function generator(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await t.click('Password generator');
  await t.seeHeading('Password generator');
  await t.page.waitForFunction(() => document.querySelector('.generated').textContent.length === 20);
  await t.shoot('generator');

  const kinds = ['A-Z', 'a-z', '0-9', '!@#$%^&*?-_+=~'];
  for (const kind of kinds) await t.page.getByLabel(kind, { exact: true }).uncheck({ force: true }).catch(() => {});
  const ticked = await Promise.all(kinds.map(async (k) => t.page.getByLabel(k, { exact: true }).isChecked()));
  expectEqual(ticked, [false, false, false, true], 'the last kind stays ticked');
  for (const kind of kinds) await t.page.getByLabel(kind, { exact: true }).check();
  await (await t.field('Minimum numbers')).fill('9');
  await (await t.field('Minimum numbers')).press('Tab');
  await (await t.field('Minimum symbols')).fill('9');
  await (await t.field('Minimum symbols')).press('Tab');
  await (await t.field('Length')).fill('5');
  await (await t.field('Length')).press('Tab');
  expectEqual(await (await t.field('Length')).inputValue(), '20', 'the length cannot go below the required characters');
  const sent = (await t.calls('generate_password')).pop();
  expectEqual(sent, { kind: 'password', password: { length: 20, uppercase: true, lowercase: true, numbers: true, symbols: true, minNumbers: 9, minSymbols: 9, avoidAmbiguous: true } }, 'options sent');
  await t.page.getByLabel('0-9', { exact: true }).uncheck();
  expect(await (await t.field('Minimum numbers')).isDisabled(), 'minimum numbers is disabled without 0-9');

  await t.page.waitForTimeout(200);
  const shown = await t.page.textContent('.generated');
  await t.click('Copy');
  await t.toast('Copied. It will be cleared from the clipboard in 30 seconds.');
  expectEqual(await t.backend.clipboard(), shown, 'the shown value was copied');

  await t.page.locator('.output-box').scrollIntoViewIfNeeded();
  await t.page.getByText('Passcode', { exact: true }).first().click();
  await t.page.getByLabel(/Number of words/).waitFor();
  await t.page.waitForFunction(() => /[a-z]/i.test(document.querySelector('.generated').textContent));
  await t.shoot('generator-passcode');

  const value = await t.page.textContent('.generated');
  await t.click('Add as a new login…');
  await t.seeHeading('Add a login');
  expectEqual(await (await t.field('Password')).inputValue(), value, 'the generated value goes into the new login');
  await (await t.field('Name')).fill('Generated');
  await t.click('Save');
  // The list fills in after the main screen is drawn.
  await t.page.waitForSelector('.entry-list[data-count="1"]');
  expectEqual(await listTitles(t), ['Generated'], 'the login was added');
}

async function importReview(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await addLogin(t, { name: 'Site 03', websites: 'site03.example.org', username: 'user03', password: 'x' });
  await addLogin(t, { name: 'Site 07', websites: 'site07.example.org', username: 'user07', password: 'y' });
  await t.click('Settings');
  await t.click('Import…');
  await t.seeHeading('Import logins into your vault');
  await t.see('Step 1 of 3');
  await t.shoot('import-pick');
  await t.backend.dialogAnswers(path.join(REPO, 'testdata/sheet/plain.doc'));
  await t.click('Choose file…');
  expect((await t.errorLine()).length > 0, 'a file that is not a spreadsheet shows the error');
  const csvFile = copyFixture('import12.csv');

  // Cancelling the review leaves the vault alone and returns to the settings.
  await t.backend.dialogAnswers(csvFile);
  await t.click('Choose file…');
  await t.see('Step 2 of 3');
  await t.click('Next: review');
  await t.see('Step 3 of 3');
  await t.click('Cancel');
  await t.seeHeading('Settings');
  expectEqual((await t.backend.invoke('list_entries', { query: '' })).length, 2, 'a cancelled import adds nothing');

  await t.click('Import…');
  await t.backend.dialogAnswers(csvFile);
  await t.click('Choose file…');
  await t.see('Step 2 of 3');
  await t.see('Ashvelins found 12 logins. Here are the first few (passwords hidden):');
  expectEqual(await t.page.locator('.notice.warn').count(), 0, 'an import shows no plain-text warning on the matching step');
  await t.shoot('import-map');
  await t.click('Next: review');
  await t.see('Step 3 of 3');
  await t.see('10 of 12 selected');
  await t.button('Import 10 logins').waitFor();
  const warnings = await t.page.$$eval('table.review tbody tr', (rows) => rows.map((row) => [
    row.querySelector('input').checked, row.cells[2].textContent, row.cells[5].textContent]));
  expectEqual(warnings.filter(([ticked]) => !ticked).map(([, title]) => title), ['Site 03', 'Site 07'], 'the look-alikes start unticked');
  expect(warnings.filter(([, , text]) => text !== '').every(([ticked]) => !ticked) &&
    warnings.filter(([ticked]) => !ticked).every(([, , text]) => text.length > 0), 'the unticked rows say why');
  expect(!/pw-\d\d-secret/.test(await t.page.textContent('#app')), 'the review shows no password');
  await t.shoot('import-review');
  const boxes = t.page.locator('table.review input[type="checkbox"]');
  for (let i = 0; i < 12; i++) await boxes.nth(i).uncheck();
  expect(await t.button('Import 0 logins').isDisabled(), 'nothing ticked disables the import');
  await t.page.getByLabel('Import Site 05', { exact: true }).check();
  await t.button('Import 1 login').waitFor();
  await t.page.getByLabel('Import Site 06', { exact: true }).check();
  await t.click('Import 2 logins');
  await t.toast('Imported 2 logins into your vault. Your original file was not changed.');
  await t.page.waitForFunction(() => document.querySelectorAll('.entry').length === 4);
  expectEqual((await t.calls('import_commit')).pop(), { indexes: [4, 5] }, 'the ticked indexes in table order');
  expectEqual(await listTitles(t), ['Site 03', 'Site 05', 'Site 06', 'Site 07'], 'the vault after the import');
  await t.page.getByRole('button', { name: /^Site 05/ }).click();
  await t.page.getByRole('button', { name: 'Show password' }).click();
  await t.page.waitForFunction(() => document.querySelector('.secret').textContent === 'pw-05-secret');
}

async function updateBanner(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await t.backend.setUpdate({ state: 'available', version: '0.2.0', notes: 'Faster search.\nSmaller download.' });
  await t.see('A new version of Ashvelins (0.2.0) is ready to install. Ashvelins will close and open again, and you’ll unlock it with your master password.');
  await t.see('Faster search.');
  await t.shoot('update-available');

  await t.backend.answerNext('install_update', { error: 'The update couldn’t be downloaded.' });
  await t.page.evaluate(() => window.__harness.hold('install_update', 600));
  await t.click('Install and restart');
  await t.backend.emit('update-progress', 42);
  await t.page.waitForFunction(() => [...document.querySelectorAll('.progress-slot')].some((el) => el.textContent === '42%'));
  await t.toast('The update couldn’t be downloaded.');

  await t.backend.setUpdate({ state: 'failed', version: '0.2.0', message: 'The update couldn’t be downloaded.' });
  await t.page.waitForSelector('.notice.error.banner');
  await t.button('Install and restart').waitFor();
  await t.shoot('update-failed');

  await t.backend.setUpdate({ state: 'installing', version: '0.2.0' });
  await t.see('Installing Ashvelins 0.2.0…');
  await t.backend.emit('update-progress', 7);
  await t.page.waitForFunction(() => document.querySelector('.progress-slot').textContent === '7%');
}

// The banner, its progress and the install button over the application's real updater and a
// local HTTPS update server (harness/update_server.js): an update available, its installation
// with progress, its failure with the updater's message, a check the server cannot answer, and
// up to date.
async function updateFromServer(t) {
  const updates = t.prepared;
  const restartNote = 'Ashvelins will close and open again, and you’ll unlock it with your master password.';
  // Signed, but not with the key the application trusts; its download stops halfway until the
  // test opens the gate.
  const offered = updates.release('0.2.0', { route: 'gated', key: 'other', notes: 'Faster search.\nSmaller download.\n' });
  await createVault(t);
  await skipBrowserStep(t);

  await t.click('Settings');
  await t.click('Check now');
  await t.toast('Ashvelins 0.2.0 is available.');
  await t.see(`Version 0.2.0 is available. ${restartNote}`);
  await t.click('← Back to my logins');
  await t.see(`A new version of Ashvelins (0.2.0) is ready to install. ${restartNote}`);
  expectEqual(await t.page.textContent('.notes'), 'Faster search.\nSmaller download.\n', 'the release notes as published');
  await t.shoot('update-server-available');

  await t.page.evaluate(() => {
    window.__progress = [];
    window.shell.listen('update-progress', (percent) => window.__progress.push(percent));
  });
  await t.click('Install and restart');
  await t.page.waitForFunction(() => window.__progress.length === 2, null, { timeout: 20000 });
  const halfway = await t.page.evaluate(() => window.__progress);
  expect(halfway[0] < halfway[1] && halfway[1] < 100, `progress before the gate: ${halfway}`);
  await t.see(`Installing Ashvelins 0.2.0… ${halfway[1]}% ${restartNote}`);
  await t.shoot('update-server-installing');

  updates.openGate(offered);
  const refused = 'The downloaded update failed Ashvelins’ security check, so it wasn’t installed. Please try again later.';
  await t.toast(refused);
  const progress = await t.page.evaluate(() => window.__progress);
  expectEqual(progress.slice(0, 2), halfway, 'the progress before the gate');
  expect(progress.every((p, i) => i === 0 || p > progress[i - 1]) && progress.at(-1) === 100,
    `the progress of one download rises to 100: ${progress}`);
  await t.page.waitForSelector('.notice.error.banner');
  expectEqual(await t.page.textContent('.notice.error.banner'), `${refused} Install and restart`, 'the failed banner');
  expectEqual(updates.installedProgram(), '#!/bin/sh\necho installed\n', 'a refused update leaves the installation alone');
  await t.shoot('update-server-failed');

  // The stored update stays installable; the failure can be retried.
  await t.button('Install and restart').waitFor();
  expect(await t.button('Install and restart').isEnabled(), 'the install button is offered again');

  await t.click('Settings');
  await t.see(refused);
  updates.removeManifest();
  await t.click('Check now');
  await t.toast('localhost has no update information right now. Please try again later.');
  await t.see(refused);

  updates.release('0.1.5');
  await t.click('Check now');
  await t.toast('Ashvelins is up to date.');
  await t.see('It’s up to date (checked at');
  expectEqual(await t.button('Install and restart').count(), 0, 'nothing to install when up to date');
  await t.shoot('update-server-up-to-date');
  await t.click('← Back to my logins');
  await t.page.waitForSelector('.status-line');
  expectEqual(await t.page.locator('.banner').count(), 0, 'no banner when up to date');
}

async function activityPing(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const count = async () => (await t.calls('activity')).length;
  await t.page.clock.runFor(21000);
  const before = await count();
  await t.page.mouse.move(100, 100);
  await t.page.mouse.move(200, 150);
  await t.page.waitForTimeout(100);
  expectEqual(await count(), before + 1, 'the first move pings once');
  await t.page.clock.runFor(10000);
  await t.page.mouse.move(300, 200);
  await t.page.keyboard.press('Shift');
  await t.page.waitForTimeout(100);
  expectEqual(await count(), before + 1, 'nothing more within 20 seconds');
  await t.page.clock.runFor(11000);
  await t.page.mouse.move(120, 120);
  await t.page.waitForTimeout(100);
  expectEqual(await count(), before + 2, 'the next move after 20 seconds pings again');
}

// 10,000 logins: first render of the main screen and the redraw per key press.
async function performance10000(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const dir = scratchFolder('ashvelins-big-');
  const csvFile = path.join(dir, 'big.csv');
  const lines = ['Title,URL,Login,Password'];
  for (let i = 0; i < 10000; i++) lines.push(`Account ${String(i).padStart(5, '0')},site${i}.example.com,person${i},pw${i}`);
  fs.writeFileSync(csvFile, `${lines.join('\n')}\n`);
  await t.click('Settings');
  await t.click('Import…');
  await t.backend.dialogAnswers(csvFile);
  await t.click('Choose file…');
  await t.seeHeading('Match your columns');
  expectEqual((await (await t.field('Which row has the column names?')).locator('option').count()), 30, 'at most 30 heading rows are offered');
  await t.click('Next: review');
  await t.button('Import 10000 logins').click();
  await t.page.waitForFunction(() => document.querySelector('.entry-list[data-count="10000"]'), null, { timeout: 60000 });
  await t.shoot('main-10000');

  // The page loaded afresh: from the start of navigation to the painted list.
  await t.page.addInitScript(() => {
    const observer = new MutationObserver(() => {
      const list = document.querySelector('.entry-list[data-count="10000"]');
      if (!list || !list.querySelector('.entry')) return;
      observer.disconnect();
      requestAnimationFrame(() => setTimeout(() => { window.__listShown = performance.now(); }));
    });
    document.addEventListener('DOMContentLoaded', () => {
      observer.observe(document.getElementById('app'), { childList: true, subtree: true });
    });
  });
  const loads = [];
  for (let i = 0; i < 5; i++) {
    await t.page.reload();
    await t.page.waitForFunction(() => window.__listShown !== undefined, null, { timeout: 30000 });
    loads.push(await t.page.evaluate(() => window.__listShown));
  }

  const firstRender = [];
  const firstTrips = [];
  const lastTrip = (command) => t.page.evaluate((c) => window.__harness.calls.filter((x) => x.command === c).pop().ms, command);
  for (let i = 0; i < 5; i++) {
    firstRender.push(await t.page.evaluate(() => new Promise((resolve) => {
      const start = performance.now();
      const app = document.getElementById('app');
      const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      const observer = new MutationObserver(() => {
        const list = app.querySelector('.entry-list');
        if (list && list.dataset.count === '10000' && list.querySelector('.entry')) {
          observer.disconnect();
          done();
        }
      });
      observer.observe(app, { childList: true, subtree: true });
      window.dispatchEvent(new Event('focus'));
    })));
    firstTrips.push((await lastTrip('get_state')) + (await lastTrip('list_entries')));
  }

  const search = await t.page.getByLabel('Search logins');
  await search.focus();
  const keys = [];
  const trips = [];
  // A title search narrowing step by step (10,000, 10,000, 1,000, 100 and 1 rows), a site (111
  // rows), then the empty search again (10,000 rows).
  for (const text of ['A', 'Account 0', 'Account 01', 'Account 012', 'Account 0123', 'site42', '']) {
    keys.push(await t.page.evaluate((value) => new Promise((resolve) => {
      const input = document.querySelector('input[type="search"]');
      const list = document.querySelector('.entry-list');
      const start = performance.now();
      const observer = new MutationObserver(() => {
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start)));
      });
      observer.observe(list, { childList: true, subtree: true });
      input.value = value;
      input.dispatchEvent(new Event('input'));
    }), text));
    trips.push(await t.page.evaluate(() => window.__harness.calls.filter((c) => c.command === 'list_entries').pop().ms));
  }
  const fmt = (xs) => `median ${median(xs).toFixed(1)} ms, max ${Math.max(...xs).toFixed(1)} ms`;
  const pageOnly = keys.map((k, i) => k - trips[i]);
  const firstPage = firstRender.map((x, i) => x - firstTrips[i]);
  t.notes = `page load to the painted list of 10,000 logins: ${fmt(loads)}; ` +
    `main screen redrawn with 10,000 logins: ${fmt(firstRender)} (page work ${fmt(firstPage)}); search redraw per key: ${fmt(keys)} ` +
    `(${keys.map((x) => x.toFixed(0)).join(', ')} ms; of which the list_entries round trip ${trips.map((x) => x.toFixed(0)).join(', ')} ms; ` +
    `page work ${fmt(pageOnly)})`;
  console.log(`  ${t.notes}`);
}

// ---- The page at its edges: long values, many rows, small windows, the keyboard -----------

// Two animation frames, so that what the last step changed has been laid out and drawn.
async function frames(t) {
  await t.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Saves logins through the real command, then lets the page read them as a window focus does.
async function saveLogins(t, entries) {
  for (const entry of entries) {
    await t.backend.invoke('save_entry', { entry: { id: null, websites: [], username: '', password: '', notes: '', ...entry } });
  }
  await t.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await t.page.waitForSelector(`.entry-list[data-count="${(await t.backend.invoke('list_entries', { query: '' })).length}"]`);
}

// The longest password the generator makes stays inside its box, in reading order, with its
// buttons beside it, and a triple click selects it as one text.
async function generatorLongValue(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await t.click('Password generator');
  await t.seeHeading('Password generator');
  const length = await t.field('Length');
  await length.fill('128');
  await length.press('Tab');
  await t.page.waitForFunction(() => document.querySelector('.generated').textContent.length === 128);
  await t.geometry('generatorValue', 'a 128-character password');
  const value = await t.page.textContent('.generated');
  await t.atSizes(async (size) => {
    await t.page.locator('.generated').click({ clickCount: 3 });
    // The selection of a paragraph ends with its line break.
    expectEqual((await t.page.evaluate(() => window.getSelection().toString())).replace(/\n$/, ''), value, `a triple click selects the value at ${size}`);
  });
  await t.page.evaluate(() => window.getSelection().removeAllRanges());
  await t.shoot('generator-128');
  // Signs and digits that the usual line-breaking rules keep together ("$5%", "-1", "!?") wrap
  // like any other character: the same value box showing such a text.
  await t.page.evaluate(() => {
    document.querySelector('.generated-text').textContent = '$5%-1!?+2'.repeat(15).slice(0, 128);
  });
  await t.geometry('generatorValue', 'a 128-character password of signs and digits');
}

// Every new search opens its results at the top, and Arrow-Down goes to the first of them,
// however far down the list was scrolled before.
async function searchFromTop(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await saveLogins(t, Array.from({ length: 200 }, (_, i) => ({ title: `Entry ${i + 1}`, websites: [`entry${i + 1}.example.com`], username: `user${i + 1}` })));
  const search = t.page.getByLabel('Search logins');
  for (const text of ['Entry 1', 'Entry 19', 'entry', '']) {
    await t.page.$eval('.entry-list', (list) => { list.scrollTop = list.scrollHeight; });
    await frames(t);
    const wanted = await t.backend.invoke('list_entries', { query: text });
    const asked = (await t.calls('list_entries')).length;
    await search.fill(text);
    await t.page.waitForFunction(([n, before]) => {
      const calls = window.__harness.calls.filter((c) => c.command === 'list_entries');
      return calls.length === before + 1 && calls.at(-1).ms !== undefined &&
        document.querySelector('.entry-list').dataset.count === String(n);
    }, [wanted.length, asked]);
    await frames(t);
    const top = await t.page.$eval('.entry-list', (list) => {
      const first = list.querySelector('[data-index="0"]');
      const r = first ? first.getBoundingClientRect() : null;
      const l = list.getBoundingClientRect();
      return {
        scrollTop: list.scrollTop,
        first: first ? first.querySelector('.entry-title').textContent : null,
        inView: r !== null && r.top >= l.top && r.bottom <= l.bottom,
      };
    });
    expectEqual(top, { scrollTop: 0, first: wanted[0].title, inView: true }, `the results of "${text}" open at the top`);
    await t.page.keyboard.press('ArrowDown');
    expectEqual(await t.page.evaluate(() => document.activeElement.dataset.index), '0', `Arrow-Down from the search box goes to the first result of "${text}"`);
    await search.focus();
  }
  await t.shoot('search-from-top');
}

// The review of 2,000 rows with long names and addresses at 820 px: the warnings in view
// without sideways scrolling, cut texts whole on hover and to screen readers, and the count
// with Cancel and Import always at the bottom of the window.
async function importReviewLong(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const dir = scratchFolder('ashvelins-review-');
  const csvFile = path.join(dir, 'long.csv');
  const rows = Array.from({ length: 2000 }, (_, n) => {
    const i = n + 1;
    return {
      title: i % 40 === 0 ? `Account ${i} with a name far longer than any column of the table could show on one line` : `Account ${i}`,
      site: i % 9 === 0 ? 'not a web address' : `site${i}.example.com`,
      user: i % 35 === 0 ? `someone.with.a.rather.long.address.number.${i}@mail.example.com` : `user${i}`,
      password: i % 13 === 0 ? '' : `pw-${i}`,
    };
  });
  fs.writeFileSync(csvFile, ['Title,URL,Login,Password', ...rows.map((r) => [r.title, r.site, r.user, r.password].join(','))].join('\n') + '\n');
  await t.click('Settings');
  await t.click('Import…');
  await t.backend.dialogAnswers(csvFile);
  await t.click('Choose file…');
  await t.seeHeading('Match your columns');
  await t.click('Next: review');
  await t.see('Step 3 of 3');
  await t.page.waitForFunction(() => document.querySelectorAll('table.review tbody tr').length === 2000);
  expectEqual(await t.page.locator('#app input[type="checkbox"]').count(), 2000, 'one check box per row and no other');

  await t.loadGeometry();
  const cells = await t.page.$$eval('table.review tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(2, 5).map((c) => [window.__geometry.spokenText(c), c.getAttribute('title')])));
  expectEqual(cells.map((row) => row.map(([text]) => text)), rows.map((r) => [r.title, r.site, r.user]), 'every cell holds its whole text');
  expect(cells.every((row) => row.every(([text, title]) => title === text)), 'every cell offers its whole text on hover');

  await t.atSizes(async (size) => {
    const problems = await t.page.evaluate(() => {
      const found = [];
      const root = document.scrollingElement;
      const wrap = document.querySelector('.table-wrap');
      const right = document.documentElement.clientWidth;
      if (root.scrollWidth > root.clientWidth) found.push('the window scrolls sideways');
      if (wrap.scrollWidth > wrap.clientWidth) found.push(`the table scrolls sideways (${wrap.scrollWidth} > ${wrap.clientWidth})`);
      const head = [...document.querySelectorAll('table.review th')].find((th) => th.textContent === 'Notes');
      if (head.getBoundingClientRect().right > right) found.push(`the Notes column ends at ${head.getBoundingClientRect().right}, past ${right}`);
      for (const cell of document.querySelectorAll('table.review td.warnings')) {
        if (cell.textContent !== '' && (cell.scrollWidth > cell.clientWidth + 1 || cell.scrollHeight > cell.clientHeight + 1)) {
          found.push(`the warning "${cell.textContent}" is cut`);
          break;
        }
      }
      return found;
    });
    expect(problems.length === 0, `the review at ${size}: ${problems.join('; ')}`);
    await t.loadGeometry();
    const longName = await t.page.evaluate(() => {
      const cell = document.querySelectorAll('table.review tbody tr')[39].cells[2];
      return [window.__geometry.visibleText(cell), window.__geometry.spokenText(cell)];
    });
    expect(longName[0] !== longName[1].replace(/\s+/gu, '') && longName[0].startsWith('Account40') && longName[0].endsWith('line'),
      `the long name shows its beginning and its end at ${size}: "${longName[0]}"`);

    for (const at of [0, 0.5, 1]) {
      await t.page.evaluate((part) => window.scrollTo(0, part * (document.scrollingElement.scrollHeight - window.innerHeight)), at);
      await frames(t);
      await t.loadGeometry();
      const seen = await t.page.evaluate((part) => {
        const bottom = document.documentElement.clientHeight;
        const shown = (el) => {
          if (!el) return false;
          const r = el.getBoundingClientRect();
          return r.top >= 0 && r.bottom <= bottom && window.__geometry.uncovered(el);
        };
        const byText = (pattern) => [...document.querySelectorAll('#app *')].find((el) => el.children.length === 0 && pattern.test(el.textContent));
        const boxes = document.querySelectorAll('table.review input');
        return {
          count: shown(byText(/^\d+ of 2000 selected$/)),
          cancel: shown(byText(/^Cancel$/)),
          import: shown(byText(/^Import \d+ logins?$/)),
          edgeRow: shown(part === 1 ? boxes[boxes.length - 1] : part === 0 ? boxes[0] : null) || part === 0.5,
        };
      }, at);
      expectEqual(seen, { count: true, cancel: true, import: true, edgeRow: true }, `the action bar at ${at * 100}% of the list at ${size}`);
    }
    await t.page.evaluate(() => window.scrollTo(0, 0));
  });
  await t.page.getByLabel(`Import ${rows[39].title}`, { exact: true }).hover();
  await t.shoot('import-review-2000', { window: true });
  const selected = async () => Number(/^(\d+) of 2000 selected$/.exec(await t.page.getByText(/ of 2000 selected$/).textContent())[1]);
  const before = await selected();
  await t.page.getByLabel('Import Account 1', { exact: true }).uncheck();
  expectEqual(await selected(), before - 1, 'the count in the action bar follows a tick');
}

// The wizard's tables hold a 300-character name and heading, a 140-character sign-in address
// and right-to-left text in their columns: every cell its whole text, the tables inside the
// window, each step open at its top.
async function expectWholeTexts(t) {
  await t.loadGeometry();
  const preview = await t.page.evaluate(() => [...document.querySelectorAll('table.preview tbody tr')]
    .map((tr) => [...tr.cells].slice(1).map((c) => [window.__geometry.spokenText(c), c.getAttribute('title')])));
  expectEqual([preview[0][0][0].length, preview[1][1][0].length], [300, 140], 'the long name and address of the file');
  expect(preview.every((row) => row.every(([text, title]) => text === title)), 'every preview cell offers its whole text on hover');
  expect(/[\u0590-\u05ff]/.test(preview[2][0][0]) && /[\u0600-\u06ff]/.test(preview[2][2][0]), 'the right-to-left texts are shown');
  const heading = await t.page.$eval('table.columns tbody tr:nth-child(6) td:nth-child(2)', (c) => [window.__geometry.spokenText(c).length, c.getAttribute('title') === window.__geometry.spokenText(c)]);
  expectEqual(heading, [300, true], 'the 300-character heading whole in its cell and on hover');
}

async function wizardLongValues(t) {
  await t.click('Continue');
  await t.click('Choose my spreadsheet');
  await t.backend.dialogAnswers(copyFixture('logins_long.xlsx'));
  await t.click('Choose spreadsheet…');
  await t.seeHeading('Match your columns');
  await t.see('Ashvelins found 20 logins. Here are the first few (passwords hidden):');
  await expectWholeTexts(t);
  await t.geometry('tablesFit', 'the matching step with long values');
  await t.geometry('opensAtTop', 'the matching step');
  await t.shoot('wizard-map-long');

  // Changing a column's use redraws the same step: it stays where the user scrolled to.
  await t.atSizes(async (size) => {
    const select = t.page.getByLabel('Use column E as', { exact: true });
    await select.scrollIntoViewIfNeeded();
    await t.page.evaluate(() => window.scrollBy(0, 40));
    const before = await t.page.evaluate(() => Math.round(window.scrollY));
    expect(before > 0, `the matching step scrolls at ${size}`);
    const now = await select.inputValue();
    await select.selectOption(now === 'notes' ? 'extra' : 'notes');
    await t.page.waitForFunction((v) => {
      const s = document.querySelector('[data-key="column-4"]');
      return s.value !== v && !s.disabled;
    }, now);
    await frames(t);
    expectEqual(await t.page.evaluate(() => Math.round(window.scrollY)), before, `a changed use keeps the scroll position at ${size}`);
  });
}

// Geometry checks at the window's present size, as the screen stands (t.geometry resizes).
async function geometryNow(t, checks, where) {
  await t.loadGeometry();
  for (const check of checks) {
    const problems = await t.page.evaluate((name) => window.__geometry[name](), check);
    expect(problems.length === 0, `${check} ${where}: ${problems.join('; ')}`);
  }
}

async function importLongValues(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const file = copyFixture('logins_long.xlsx');
  await t.click('Settings');
  await t.atSizes(async (size) => {
    await t.click('Import…');
    await t.backend.dialogAnswers(file);
    await t.click('Choose file…');
    await t.seeHeading('Match your columns');
    await expectWholeTexts(t);
    await geometryNow(t, ['tablesFit', 'opensAtTop'], `on the import's matching step at ${size}`);
    // The user scrolls down to the button and goes on: the review opens at its top.
    await t.page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await t.click('Next: review');
    await t.see('Step 3 of 3');
    await frames(t);
    await geometryNow(t, ['opensAtTop', 'tablesFit'], `on the review at ${size}`);
    expectEqual(await t.page.$eval('table.review tbody tr td:nth-child(3)', (c) => window.__geometry.spokenText(c).length), 300, 'the review’s first name whole');
    await t.page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await t.page.screenshot({ path: path.join(t.outDir, `import-review-opens-${size}.png`) });
    await t.click('Cancel');
    await t.seeHeading('Settings');
  });
  await t.click('Import…');
  await t.backend.dialogAnswers(file);
  await t.click('Choose file…');
  await t.seeHeading('Match your columns');
  await t.shoot('import-map-long');
  await t.click('Next: review');
  await t.see('Step 3 of 3');
  await t.shoot('import-review-long-values');
}

// The workbook deleted, then a damaged copy in its place: "Try again" shows the newest reason
// at once, in place of the earlier one, with no window focus needed.
async function errorScreenNewest(t) {
  const workbook = copyFixture('logins.xlsx');
  await useSpreadsheet(t, workbook);
  const bytes = fs.readFileSync(workbook);
  fs.rmSync(workbook);
  await t.click('Refresh');
  await t.seeHeading('Ashvelins can’t read your spreadsheet');
  const gone = (await t.backend.invoke('get_state', {})).excel.error;
  expectEqual(await t.page.textContent('.notice.error'), gone, 'the reason for the missing file');
  expectEqual(await t.page.textContent('#toast'), gone, 'the failed read’s toast');
  fs.writeFileSync(workbook, bytes.subarray(0, Math.floor(bytes.length / 2)));
  const shown = async () => t.page.evaluate(() => [...document.querySelectorAll('#app .notice, #app .error-line, #toast')]
    .filter((el) => el.textContent !== '' && el.getClientRects().length > 0).map((el) => el.textContent));
  for (const attempt of [1, 2]) {
    const asked = (await t.calls('excel_refresh')).length;
    await t.click('Try again');
    await t.page.waitForFunction((n) => window.__harness.calls.filter((c) => c.command === 'excel_refresh').length === n + 1 &&
      !document.querySelector('.actions button.primary').disabled, asked);
    await frames(t);
    const damaged = (await t.backend.invoke('get_state', {})).excel.error;
    expect(damaged !== gone, `the damaged file has a reason of its own: "${damaged}"`);
    expectEqual(await shown(), [damaged], `the error screen after "Try again" (${attempt})`);
  }
  await t.shoot('workbook-error-newest');
  fs.writeFileSync(workbook, bytes);
  await t.click('Try again');
  await t.page.waitForSelector('.status-line');
}

// Encrypted, then the plain file put back while the password prompt shows: any password opens
// it, and from then on it is treated as the plain file it is.
async function workbookPlainAgain(t) {
  const workbook = copyFixture('logins.xlsx');
  const plain = fs.readFileSync(workbook);
  await useSpreadsheet(t, workbook);
  fs.copyFileSync(path.join(REPO, 'testdata/spreadsheet/logins_encrypted.xlsx'), workbook);
  await t.click('Refresh');
  await t.seeHeading('Your spreadsheet is password-protected');
  fs.writeFileSync(workbook, plain);
  await (await t.field('Spreadsheet password')).fill('any password at all');
  await t.click('Open spreadsheet');
  await t.page.waitForSelector('.status-line');
  await t.see('The file itself isn’t encrypted.');
  expectEqual(await t.button('Lock').count(), 0, 'a plain spreadsheet has no Lock button');
  const settings = JSON.parse(fs.readFileSync(path.join(t.backend.dataDir, 'settings.json'), 'utf8'));
  expectEqual(settings.excel.encrypted, false, 'the saved workbook is plain, so the next start reads it without asking');
  await t.shoot('main-plain-again');
  await t.click('Settings');
  await t.see('A plain spreadsheet can’t be locked, because the file itself isn’t encrypted.');
  expectEqual(await t.page.getByLabel('Lock Ashvelins after this long without use').count(), 0, 'no idle choice for a plain spreadsheet');
}

// An encrypted workbook, open, then damaged and deleted: "Try again" tells the reason of the
// file as it is now (the missing file, not a password), leads to the password prompt when the
// encrypted file is back, and to the logins when a plain one is, at both window sizes.
async function workbookErrorLeadsOn(t) {
  const password = 'open sesame 42';
  const encrypted = fs.readFileSync(path.join(REPO, 'testdata/spreadsheet/logins_encrypted.xlsx'));
  const workbook = copyFixture('logins.xlsx', path.join(REPO, 'testdata/spreadsheet'));
  const plain = fs.readFileSync(workbook);
  fs.writeFileSync(workbook, encrypted);
  await useSpreadsheet(t, workbook, password);
  const shown = async () => t.page.evaluate(() => [...document.querySelectorAll('#app .notice, #app .error-line, #toast')]
    .filter((el) => el.textContent !== '' && el.getClientRects().length > 0).map((el) => el.textContent));
  const tryAgain = async () => {
    const asked = (await t.calls('excel_refresh')).length;
    await t.click('Try again');
    await t.page.waitForFunction((n) => window.__harness.calls.filter((c) => c.command === 'excel_refresh').length === n + 1 &&
      window.__harness.calls.filter((c) => c.command === 'get_state').at(-1).ms !== undefined &&
      !document.querySelector('#app button.primary[disabled]'), asked);
    await frames(t);
  };
  await t.atSizes(async (size) => {
    fs.writeFileSync(workbook, encrypted.subarray(0, Math.floor(encrypted.length / 2)));
    await t.click('Refresh');
    await t.seeHeading('Ashvelins can’t read your spreadsheet');
    fs.rmSync(workbook);
    await tryAgain();
    const gone = (await t.backend.invoke('get_state', {})).excel.error;
    expect(gone.startsWith("We can't find the spreadsheet"), `the reason at ${size}: "${gone}"`);
    expectEqual(await shown(), [gone], `"Try again" on a deleted file at ${size} tells that it is missing`);
    await t.page.screenshot({ path: path.join(t.outDir, `workbook-error-missing-${size}.png`), fullPage: true });

    fs.writeFileSync(workbook, encrypted);
    await tryAgain();
    await t.seeHeading('Your spreadsheet is password-protected');
    expectEqual(await t.focusedText(), 'label:Spreadsheet password', `the password box has the focus at ${size}`);
    expectEqual(await shown(), [], `the password prompt at ${size} stands alone`);
    await t.page.screenshot({ path: path.join(t.outDir, `workbook-error-to-password-${size}.png`), fullPage: true });
    await (await t.field('Spreadsheet password')).fill(password);
    await t.page.keyboard.press('Enter');
    await t.page.waitForSelector('.status-line');
    expectEqual(await listTitles(t), ['Bank', 'Mail'], `the logins after the password at ${size}`);

    fs.rmSync(workbook);
    await t.click('Refresh');
    await t.seeHeading('Ashvelins can’t read your spreadsheet');
    fs.writeFileSync(workbook, plain);
    await tryAgain();
    await t.page.waitForSelector('.status-line');
    await t.see('The file itself isn’t encrypted.');
    expectEqual(await listTitles(t), ['Bank', 'Mail'], `the plain file's logins at ${size}`);
    await t.page.screenshot({ path: path.join(t.outDir, `workbook-error-to-logins-${size}.png`), fullPage: true });

    // Encrypted again for the next size: its prompt, then its logins.
    fs.writeFileSync(workbook, encrypted);
    await t.click('Refresh');
    await t.seeHeading('Your spreadsheet is password-protected');
    await (await t.field('Spreadsheet password')).fill(password);
    await t.click('Open spreadsheet');
    await t.page.waitForSelector('.status-line');
  });
}

// With 300 logins, the 152nd selected far down the list: a redraw of the main screen (a window
// focus, as after a copy in the browser, or "state-changed") keeps the list where it was, the
// selected row in view and the focus on the row or the detail button that had it.
async function redrawKeepsPlace(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const pad = (n) => String(n).padStart(3, '0');
  await saveLogins(t, Array.from({ length: 300 }, (_, i) => ({
    title: `Login ${pad(i + 1)}`, websites: [`login${i + 1}.example.com`], username: `user${i + 1}`, password: `pass-${i + 1}-word`,
  })));
  const redraws = [
    ['a window focus', () => t.page.evaluate(() => window.dispatchEvent(new Event('focus')))],
    ['"state-changed"', () => t.backend.emit('state-changed', null)],
  ];
  // The place as a person sees it: the list's scroll, the selected row in view, the focus.
  const place = () => t.page.evaluate(() => {
    const list = document.querySelector('.entry-list');
    const l = list.getBoundingClientRect();
    const selected = list.querySelector('button.entry.selected');
    const r = selected && selected.getBoundingClientRect();
    const focused = document.activeElement;
    return {
      scrollTop: list.scrollTop,
      selected: selected ? selected.querySelector('.entry-title').textContent : null,
      selectedInView: Boolean(r) && r.top >= l.top - 1 && r.bottom <= l.bottom + 1,
      focus: focused.matches('button.entry') ? `row ${focused.querySelector('.entry-title').textContent}` : focused.getAttribute('aria-label') || focused.textContent,
      detail: document.querySelector('.detail-title') ? document.querySelector('.detail-title').textContent : null,
    };
  });
  const redrawn = async (redraw) => {
    await t.page.evaluate(() => { document.querySelector('.main-screen').dataset.old = 'yes'; });
    const asked = (await t.calls('get_entry')).length;
    await redraw();
    await t.page.waitForFunction((n) => !document.querySelector('.main-screen[data-old]') &&
      document.querySelector('.entry-list[data-count]') && document.querySelector('.detail-title') &&
      window.__harness.calls.filter((c) => c.command === 'get_entry').length > n &&
      window.__harness.calls.filter((c) => c.command === 'get_entry').at(-1).ms !== undefined, asked);
    await frames(t);
    await t.page.waitForTimeout(100);
  };
  await t.atSizes(async (size) => {
    await t.page.$eval('.entry-list', (list) => { list.scrollTop = 151 * 64 - list.clientHeight / 2; });
    await frames(t);
    await t.page.getByRole('button', { name: /^Login 152/ }).click();
    await t.page.waitForFunction(() => document.querySelector('.detail-title') && document.querySelector('.detail-title').textContent === 'Login 152');
    const before = await place();
    expectEqual([before.selected, before.selectedInView, before.focus], ['Login 152', true, 'row Login 152'], `the place before the redraws at ${size}`);
    expect(before.scrollTop > 9000, `the list is scrolled far down at ${size}: ${before.scrollTop}`);
    for (const [what, redraw] of redraws) {
      await redrawn(redraw);
      expectEqual(await place(), before, `after ${what} at ${size}, with the focus on the row`);
    }
    await t.click('Copy password');
    await t.toast('Password copied. It will be cleared from the clipboard in 30 seconds.');
    const copied = await place();
    expectEqual(copied.focus, 'Copy password', `the focus on Copy password at ${size}`);
    for (const [what, redraw] of redraws) {
      await redrawn(redraw);
      expectEqual(await place(), copied, `after ${what} at ${size}, with the focus on Copy password`);
    }
    await t.page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await t.page.screenshot({ path: path.join(t.outDir, `main-redraw-keeps-place-${size}.png`) });
  });
}

// Ticking "Check for updates automatically" far down the settings keeps the page where it was:
// while the settings are drawn again and the browser status is asked again, the page never
// gets shorter, the window does not scroll and the box stays under the pointer.
async function settingsKeepPlace(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await t.click('Settings');
  await t.seeHeading('Browser connection');
  const box = t.page.getByLabel('Check for updates automatically');
  await t.atSizes(async (size) => {
    for (const wanted of [false, true]) {
      await t.page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
      await frames(t);
      const where = () => t.page.evaluate(() => {
        const r = document.querySelector('[data-key="updates"]').getBoundingClientRect();
        return { scrollY: Math.round(window.scrollY), boxTop: Math.round(r.top), height: document.scrollingElement.scrollHeight };
      });
      const before = await where();
      expect(before.scrollY > 0, `the settings scroll at ${size}`);
      // Every frame from the click until the new status has come, as the user sees it.
      await t.page.evaluate(() => {
        window.__frames = [];
        const sample = () => {
          const r = document.querySelector('[data-key="updates"]');
          window.__frames.push({ scrollY: Math.round(window.scrollY), boxTop: r ? Math.round(r.getBoundingClientRect().top) : null, height: document.scrollingElement.scrollHeight });
          if (window.__frames.length < 400) window.__sampling = requestAnimationFrame(sample);
        };
        sample();
      });
      await t.page.evaluate(() => window.__harness.hold('browser_status', 600));
      const asked = (await t.calls('browser_status')).length;
      const r = await box.boundingBox();
      await t.page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
      await t.toast('Saved.');
      await t.page.waitForFunction((n) => {
        const calls = window.__harness.calls.filter((c) => c.command === 'browser_status');
        return calls.length > n && calls.at(-1).ms !== undefined;
      }, asked);
      await t.page.evaluate(() => window.__harness.hold('browser_status', 0));
      await frames(t);
      const frames_ = await t.page.evaluate(() => { cancelAnimationFrame(window.__sampling); return window.__frames; });
      expectEqual((await t.calls('set_preferences')).pop(), { updates: wanted }, `the choice sent at ${size}`);
      expectEqual(await box.isChecked(), wanted, `the box at ${size}`);
      const moved = frames_.filter((f) => f.scrollY !== before.scrollY || f.boxTop !== before.boxTop || f.height < before.height);
      expect(moved.length === 0, `ticking the box at ${size} moved the page: before ${JSON.stringify(before)}, then ${JSON.stringify(moved.slice(0, 3))}`);
      expectEqual(await where(), before, `the page after the change at ${size}`);
      expectEqual(await t.page.evaluate(() => document.activeElement.dataset.key), 'updates', `the focus stays on the box at ${size}`);
    }
    await t.page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await t.page.screenshot({ path: path.join(t.outDir, `settings-keep-place-${size}.png`) });
  });
}

// Enter in the last box of vault creation and of the change of master password submits the
// form, as it does in the other forms, at both window sizes.
async function enterSubmits(t) {
  const other = 'planet ribbon cobalt 77';
  await t.click('Continue');
  await t.click('Create a vault');
  await t.seeHeading('Create your encrypted vault');
  await t.page.getByLabel(/I understand that if I forget/).check();
  await t.atSizes(async (size) => {
    await (await t.field('Master password')).fill(MASTER);
    const again = await t.field('Type it again');
    await again.fill(`${MASTER}x`);
    await again.press('Enter');
    expectEqual(await t.errorLine(), 'The two passwords don’t match.', `Enter in "Type it again" at ${size}`);
    await t.page.screenshot({ path: path.join(t.outDir, `vault-create-enter-${size}.png`) });
  });
  const again = await t.field('Type it again');
  await again.fill(MASTER);
  await again.press('Enter');
  await t.seeHeading('Add Ashvelins to your browser');
  await skipBrowserStep(t);
  await t.click('Settings');
  let current = MASTER;
  await t.atSizes(async (size) => {
    const next = current === MASTER ? other : MASTER;
    await t.click('Change master password');
    await t.seeHeading('Change master password');
    await (await t.field('Current master password')).fill(current);
    await (await t.field('New master password')).fill(next);
    const last = await t.field('Type the new one again');
    await last.fill(next);
    await t.page.evaluate(() => { document.getElementById('toast').hidden = true; });
    await t.page.screenshot({ path: path.join(t.outDir, `change-password-enter-${size}.png`) });
    await last.press('Enter');
    await t.toast('Master password changed. Older backups still use the password they were made with.');
    expect(!(await t.modalOpen()), `Enter in "Type the new one again" at ${size} changes the password and closes the dialog`);
    current = next;
  });
  await t.click('← Back to my logins');
  await t.click('Lock');
  await unlockWith(t, current);
  await t.page.waitForSelector('.status-line');
}

// The main screen fills the window exactly, whatever stands above the panes.
async function mainFitsVault(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await saveLogins(t, Array.from({ length: 30 }, (_, i) => ({ title: `Login ${i + 1}`, websites: [`login${i + 1}.example.com`], username: `me${i + 1}` })));
  await t.geometry('mainScreenFits', 'the vault’s main screen');
  expectEqual(await t.page.locator('#app h1').count(), 1, 'the main screen has one top heading');
  await t.shoot('main-fits-vault');
  await t.backend.setUpdate({ state: 'available', version: '0.2.0', notes: 'Faster search.\nSmaller download.' });
  await t.page.waitForSelector('.banner');
  await t.geometry('mainScreenFits', 'the main screen with an update banner');
  await t.shoot('main-fits-banner');
}

async function mainFitsSpreadsheet(t) {
  await useSpreadsheet(t, copyFixture('logins.xlsx'));
  const row = (await t.backend.invoke('list_entries', { query: '' })).find((r) => r.site && r.username);
  const copied = await t.backend.extensionRequest('chrome', { v: 1, id: 'edges-1', type: 'copy', entry_id: row.id, field: 'username', origin: `https://${row.site}`, allow_related: false });
  expect(copied.ok, `the extension’s copy: ${JSON.stringify(copied)}`);
  await t.see('Last browser request: copied');
  const lines = await t.page.$eval('.status-line', (el) => Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight)));
  expect(lines >= 2, `the status line wraps (${lines} lines)`);
  await t.geometry('mainScreenFits', 'the spreadsheet’s main screen');
  expectEqual(await t.page.locator('#app h1').count(), 1, 'the main screen has one top heading');
  await t.page.locator('button.entry').first().click();
  await t.page.waitForSelector('.detail-title');
  await t.geometry('mainScreenFits', 'the spreadsheet’s main screen with a login shown');
  await t.shoot('main-fits-spreadsheet');
}

// Edit and Delete stay in view however long the title and the notes are, and for an ordinary
// login every button of the detail does, at both sizes.
async function detailInReach(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const longTitle = `${'A login whose name goes on and on '.repeat(10)}end`;
  const notes = Array.from({ length: 60 }, (_, i) => `Note line ${i + 1}: security question answers and other details`).join('\n');
  await saveLogins(t, [
    { title: longTitle, websites: ['long.example.com', 'www.long.example.com', 'login.long.example.com'], username: 'someone@long.example.com', password: 'long-pass-1', notes },
    { title: 'Ordinary', websites: ['ordinary.example.com'], username: 'me@ordinary.example.com', password: 'ordinary-pass-1', notes: 'Two lines\nof notes' },
  ]);
  await t.page.getByRole('button', { name: /^A login whose name/ }).click();
  await t.page.waitForSelector('.detail-title');
  expectEqual(await t.page.textContent('.detail-title'), longTitle, 'the heading holds the whole title for screen readers');
  await t.geometry('detailInReach', 'a login with a long title and long notes');
  expectEqual(await t.page.$eval('.detail .notes', (el) => el.scrollHeight > el.clientHeight), true, 'long notes scroll in their own box');
  await t.shoot('detail-long');

  await t.page.getByRole('button', { name: /^Ordinary/ }).click();
  await t.page.waitForFunction(() => document.querySelector('.detail-title') && document.querySelector('.detail-title').textContent === 'Ordinary');
  await t.geometry('detailInReach', 'an ordinary login', ['Open website', 'Copy username', 'Show', 'Copy password', 'Edit', 'Delete']);
  await t.shoot('detail-ordinary');
}

// Enter saves the edit modal from a one-line field; a wrong master password is selected, so
// that typing replaces it; the chooser starts on its first control.
async function keyboard(t) {
  await t.click('Continue');
  await t.seeHeading('How would you like to use Ashvelins?');
  expectEqual(await t.focusedText(), 'Choose my spreadsheet', 'the chooser starts on its first control');
  await t.click('Create a vault');
  await (await t.field('Master password')).fill(MASTER);
  await (await t.field('Type it again')).fill(MASTER);
  await t.page.getByLabel(/I understand that if I forget/).check();
  await t.click('Create my vault');
  await skipBrowserStep(t);

  await t.click('+ Add login');
  await (await t.field('Name')).fill('Enter key');
  for (const label of ['Website (one per line)', 'Notes']) {
    const area = await t.field(label);
    await area.fill('first line');
    await area.press('Enter');
    expect(await t.modalOpen(), `Enter in "${label}" does not save`);
    expectEqual(await area.inputValue(), 'first line\n', `Enter in "${label}" starts a new line`);
  }
  await (await t.field('Website (one per line)')).fill('enter.example.com');
  await (await t.field('Name')).press('Enter');
  await t.toast('Saved.');
  expect(!(await t.modalOpen()), 'Enter in "Name" saves and closes the modal');
  const [saved] = await t.backend.invoke('list_entries', { query: 'Enter key' });
  expectEqual(saved.site, 'enter.example.com', 'the login saved with Enter');

  await t.page.getByRole('button', { name: /^Enter key/ }).click();
  for (const [label, text] of [['Username or email', 'typed-user'], ['Password', 'typed-pass-1']]) {
    await t.click('Edit');
    await t.seeHeading('Edit login');
    const box = await t.field(label);
    await box.fill(text);
    await box.press('Enter');
    await t.toast('Saved.');
    expect(!(await t.modalOpen()), `Enter in "${label}" saves`);
  }
  const entry = await t.backend.invoke('get_entry', { id: saved.id });
  expectEqual([entry.username, await t.backend.invoke('reveal_password', { id: saved.id })], ['typed-user', 'typed-pass-1'], 'what Enter saved');

  await t.click('Lock');
  await t.seeHeading('Ashvelins is locked');
  const box = await t.field('Master password');
  for (const how of ['Enter', 'Unlock']) {
    await box.fill('not the master password');
    if (how === 'Enter') await box.press('Enter');
    else await t.click('Unlock');
    await t.errorLine();
    await t.page.waitForFunction(() => !document.querySelector('.actions button.primary').disabled);
    const state = await box.evaluate((el) => [document.activeElement === el, el.selectionStart, el.selectionEnd, el.value.length]);
    expectEqual(state, [true, 0, 23, 23], `after a wrong password (${how}) the box has the focus and its text is selected`);
    await t.page.keyboard.type('x');
    expectEqual(await box.inputValue(), 'x', `typing after a wrong password (${how}) replaces it`);
  }
  await box.fill(MASTER);
  await box.press('Enter');
  await t.page.waitForSelector('.status-line');
}

// Every dialog keeps its title and its buttons in view, its fields scrolling between them: the
// edit modal with every field filled, the change of master password with its passcode panel
// open after a wrong current password, and a confirmation with a long title.
async function dialogsInView(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const longTitle = `${'A login whose name goes on and on '.repeat(8)}end`;
  const notes = Array.from({ length: 40 }, (_, i) => `Note line ${i + 1}: security question answers and other details`).join('\n');
  const websites = ['mail.example.com', 'www.mail.example.com', 'login.mail.example.com', 'accounts.example.com'];
  await t.click('+ Add login');
  await t.seeHeading('Add a login');
  await (await t.field('Name')).fill(longTitle);
  await (await t.field('Website (one per line)')).fill(websites.join('\n'));
  await (await t.field('Username or email')).fill('someone.with.a.long.address@mail.example.com');
  await t.click('Generate');
  await t.see('New password filled in.');
  await (await t.field('Notes')).fill(notes);
  await t.page.evaluate(() => document.activeElement.blur());
  await t.geometry('dialogInView', 'adding a login with every field');
  await t.shoot('dialog-add-login-full');
  await t.click('Save');
  await t.toast('Saved.');

  await t.page.waitForSelector('.detail-title');
  await t.click('Edit');
  await t.seeHeading('Edit login');
  await (await t.field('Password')).fill('');
  await (await t.field('Password')).fill('edited-pass-1');
  await t.click('Save');
  await t.toast('Saved.');
  expectEqual(await t.modalOpen(), false, 'saving a scrolled edit modal closes it');
  await t.click('Edit');
  await t.seeHeading('Edit login');
  await t.geometry('dialogInView', 'editing a login with long notes');
  await t.shoot('dialog-edit-login-full');
  await t.click('Cancel');

  await t.click('Delete');
  await t.seeHeading(`Delete “${longTitle}”?`);
  await t.geometry('dialogInView', 'deleting a login with a long name');
  await t.click('Cancel');

  await t.click('Settings');
  await t.click('Change master password');
  await t.seeHeading('Change master password');
  await t.page.getByRole('button', { name: 'Need help generating your password?' }).click();
  await t.see('Write this password down now');
  await (await t.field('Current master password')).fill('not the master password');
  const newMaster = await (await t.field('New master password')).inputValue();
  await (await t.field('Type the new one again')).fill(newMaster);
  await t.click('Change password');
  expect((await t.errorLine()).length > 0, 'a wrong current password shows the error');
  await t.geometry('dialogInView', 'changing the master password after a wrong current one');
  await t.shoot('dialog-change-password-error');
}

// A long release note stays in a few lines of the banner, in a box of its own that scrolls;
// the window does not scroll, and the panes keep the room they have under a two-line note
// but for one line.
async function updateBannerLong(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await saveLogins(t, Array.from({ length: 12 }, (_, i) => ({ title: `Login ${i + 1}`, websites: [`login${i + 1}.example.com`], username: `me${i + 1}`, password: `pass-${i + 1}` })));
  await t.page.getByRole('button', { name: /^Login 1\b/ }).first().click();
  await t.page.waitForSelector('.detail-title');
  const panes = {};
  await t.backend.setUpdate({ state: 'available', version: '0.2.0', notes: 'Faster search.\nSmaller download.' });
  await t.page.waitForSelector('.banner .notes');
  await t.atSizes(async (size) => {
    panes[size] = await t.page.$eval('.panes', (el) => el.getBoundingClientRect().height);
  });
  const note = 'This release makes searching a large vault faster, shows the last browser request in the status line, keeps long values inside their boxes, '
    + 'and mends the spreadsheet wizard for workbooks whose heading row lies further down. Backups made with this version open in every earlier version. '
    + 'Importing from CSV files saved by other programs now reads Windows-1252 text correctly, and the generator avoids look-alike characters by default. '
    + 'The window remembers its size, the clipboard is cleared sooner when you lock, and the browser extension asks less often which login to fill. Thank you for your reports.';
  expect(note.length >= 600, `the note has ${note.length} characters`);
  await t.backend.setUpdate({ state: 'available', version: '0.2.0', notes: note });
  await t.page.waitForFunction((n) => document.querySelector('.banner .notes').textContent === n, note);
  await t.geometry('mainScreenFits', 'the main screen with a long release note');
  await t.geometry('bannerShort', 'the banner with a long release note', 3);
  await t.geometry('detailInReach', 'the detail under a long release note');
  await t.atSizes(async (size) => {
    const [height, line, rows] = await t.page.evaluate(() => [
      document.querySelector('.panes').getBoundingClientRect().height,
      parseFloat(getComputedStyle(document.querySelector('.banner .notes')).lineHeight),
      Math.floor(document.querySelector('.entry-list').clientHeight / 64)]);
    expect(height >= panes[size] - line - 1, `under a long release note the panes are ${Math.round(height)} px tall, under a two-line note ${Math.round(panes[size])} px, at ${size}`);
    expect(rows >= 3, `the list shows ${rows} whole rows under a long release note at ${size}`);
  });
  await t.shoot('main-banner-long-note');
}

// Every first-run screen, drawn in a window of each size, opens with its heading in view and
// fits without scrolling, also after it put the focus on its first control.
async function firstRunInView(t) {
  const fresh = async () => {
    await t.page.reload();
    await t.page.waitForFunction(() => document.getElementById('app').children.length > 0);
  };
  const failed = [];
  const opens = async (screen, reach) => {
    await t.atSizes(async (size) => {
      await reach();
      await frames(t);
      await t.loadGeometry();
      const problems = await t.page.evaluate(() => window.__geometry.opensInView(true));
      if (problems.length > 0) failed.push(`${screen} at ${size}: ${problems.join('; ')}`);
    });
  };
  const chooser = async () => {
    await fresh();
    await t.page.keyboard.press('Enter');
    await t.seeHeading('How would you like to use Ashvelins?');
  };
  await opens('the welcome page', async () => {
    await fresh();
    await t.seeHeading('Welcome to Ashvelins');
  });
  // Shorter than any window: the page scrolls, but it opens at its heading all the same.
  await t.page.setViewportSize({ width: 820, height: 400 });
  await fresh();
  await t.seeHeading('Welcome to Ashvelins');
  await t.loadGeometry();
  const short = await t.page.evaluate(() => window.__geometry.opensInView(false));
  if (short.length > 0) failed.push(`the welcome page at 820x400: ${short.join('; ')}`);
  expectEqual(await t.focusedText(), 'Continue', 'the focus on the welcome page at 820x400');
  await t.page.setViewportSize({ width: 1120, height: 800 });
  await opens('the chooser', chooser);
  await opens('vault creation', async () => {
    await chooser();
    await t.click('Create a vault');
    await t.seeHeading('Create your encrypted vault');
  });
  await opens('restoring a backup', async () => {
    await chooser();
    await t.page.getByRole('button', { name: 'Restore a vault from a backup file' }).click();
    await t.seeHeading('Restore from a backup');
  });
  await opens('choosing a spreadsheet', async () => {
    await chooser();
    await t.click('Choose my spreadsheet');
    await t.seeHeading('Use your Excel spreadsheet');
  });
  await t.backend.invoke('vault_create', { password: MASTER });
  // All three browsers found, one of them without a store page: the longest list.
  const allFound = BROWSER_APPS.map((app) => ({ ...app, found: true, store_url: app.id === 'edge' ? 'https://microsoftedge.microsoft.com/addons/detail/ashvelins' : app.store_url }));
  await opens('the browser step', async () => {
    await t.backend.answerNext('browser_apps', { result: allFound });
    await fresh();
    await t.see('Not in Firefox’s add-on store yet.');
  });
  await t.shoot('browser-step-first-run');
  await t.backend.invoke('reset_mode', {});
  await opens('the chooser with a vault', async () => {
    await fresh();
    await t.seeHeading('How would you like to use Ashvelins?');
    await t.button('Open my vault').waitFor();
  });
  await t.shoot('chooser-with-vault');
  await opens('opening the vault from the chooser', async () => {
    await fresh();
    await t.click('Open my vault');
    await t.seeHeading('Ashvelins is locked');
  });
  expect(failed.length === 0, failed.join(' | '));
}

// A review of 31 logins as a person's own file holds them: ordinary names, addresses and
// usernames of up to 40 characters, two addresses that differ only at their end, two long
// sign-in addresses that differ only at their end, a 300-character name and two 300-character
// names that differ only in their middle, and a heading of 75 characters.
const ORDINARY = [
  ['Example Bank Online Banking (personal)', 'https://bank.example.com/login?flow=personal', 'alexandra.johnson-whitaker@example.com'],
  ['Example Bank Online Banking (business)', 'https://bank.example.com/login?flow=business', 'alexandra.johnson-whitaker@example.com'],
  ['Northwind Traders supplier portal', 'portal.northwind-traders.example.net', 'purchasing.department@northwind.example'],
  ['City Library – reading room booking', 'library.city-council.example.org/rooms', 'reader-card-0042-1178-5531'],
];
function longAddress(flow) {
  const head = 'https://accounts.example.com/oauth2/v3/signin/identifier?client_id=ashvelins-desktop&redirect_uri=';
  const tail = `&scope=openid&flow=${flow}`;
  return `${head}${'x'.repeat(140 - head.length - tail.length)}${tail}`;
}
function reviewFile() {
  const long = (middle) => `A name that goes on ${'and on '.repeat(19)}${middle} ${'and on '.repeat(19)}to the end`.slice(0, 300);
  const rows = [...ORDINARY,
    ['Sign-in with a long address (personal)', longAddress('personal'), 'me@example.com'],
    ['Sign-in with a long address (business)', longAddress('business'), 'me@example.com'],
    [long('FIRST'), 'first.example.com', 'first'],
    [long('OTHER'), 'other.example.com', 'other'],
  ];
  for (let i = rows.length; i < 31; i++) rows.push([`Site ${String(i + 1).padStart(2, '0')}`, `site${i + 1}.example.org`, `user${i + 1}`]);
  const quote = (v) => `"${v.replace(/"/g, '""')}"`;
  const file = path.join(scratchFolder('ashvelins-values-'), 'logins.csv');
  fs.writeFileSync(file, ['Title,URL,Login,Password,Security question and answer that the bank asked for when the account opened',
    ...rows.map(([title, site, user], i) => [title, site, user, `pw-${i + 1}`, ''].map(quote).join(','))].join('\n') + '\n');
  return { file, rows };
}

// The focused text, when it scrolls in a box of its own, read to its end with the arrow keys:
// noted in `whole` when every character of it was seen on the way.
async function readByKeys(t, whole) {
  let now = await t.page.evaluate(() => window.__geometry.focusedTextShown());
  if (!now || !now.scrolls) return;
  const seen = now.shown;
  const atEnd = () => t.page.evaluate(() => {
    const el = document.activeElement;
    return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
  });
  for (let i = 0; i < 60 && !seen.every(Boolean) && !(await atEnd()); i++) {
    await t.page.keyboard.press('ArrowDown');
    // The browser scrolls smoothly: the box holds still when the step is done.
    await t.page.waitForFunction(() => new Promise((r) => {
      const el = document.activeElement;
      const before = el.scrollTop;
      setTimeout(() => r(el.scrollTop === before), 120);
    }));
    now = await t.page.evaluate(() => window.__geometry.focusedTextShown());
    now.shown.forEach((on, k) => { seen[k] = seen[k] || on; });
  }
  if (seen.every(Boolean)) whole.add(now.text);
}

// Tabs through every control of the screen from its top to its end and back: each focused
// control shows its whole focus ring, under no bar that stays in place. Answers the texts
// of the cells that were shown whole at some point of the walk.
async function tabThrough(t, where) {
  const failed = [];
  let controls = 0;
  const whole = new Set();
  await t.loadGeometry();
  const noteWhole = async () => {
    for (const [, , text, , shownWhole] of await t.page.evaluate(() => window.__geometry.valueCells())) if (shownWhole) whole.add(text);
  };
  await t.page.evaluate(() => { window.scrollTo(0, 0); document.activeElement.blur(); window.__tabbed = new Set(); });
  await noteWhole();
  for (const key of ['Tab', 'Shift+Tab']) {
    await t.page.evaluate(() => window.__tabbed.clear());
    for (let i = 0; i < 500; i++) {
      await t.page.keyboard.press(key);
      await frames(t);
      const [again, problems] = await t.page.evaluate(() => {
        const el = document.activeElement;
        const known = el === document.body || window.__tabbed.has(el);
        window.__tabbed.add(el);
        return [known, window.__geometry.focusShown()];
      });
      if (again) break;
      controls += 1;
      await noteWhole();
      await readByKeys(t, whole);
      if (problems.length > 0) failed.push(`${key}: ${problems.join('; ')}`);
    }
  }
  expect(failed.length === 0, `${failed.length} of ${controls} focused controls hidden ${where}: ${failed.slice(0, 6).join(' | ')}`);
  return whole;
}

async function focusNeverUnderBars(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const { file } = reviewFile();
  await t.click('Settings');
  await t.atSizes(async (size) => {
    await tabThrough(t, `on the settings at ${size}`);
    await t.click('Import…');
    await t.backend.dialogAnswers(file);
    await t.click('Choose file…');
    await t.seeHeading('Match your columns');
    await tabThrough(t, `on the matching step at ${size}`);
    await t.click('Next: review');
    await t.see('31 of 31 selected');
    await tabThrough(t, `on the review at ${size}`);
    await t.page.getByLabel('Import Site 20', { exact: true }).focus();
    await frames(t);
    await t.page.screenshot({ path: path.join(t.outDir, `focus-review-${size}.png`) });
    await t.click('Cancel');
    await t.seeHeading('Settings');
  });
}

// Every value of the review and of the matching step can be told apart from the others on
// screen, an ordinary one shows whole at 1120 x 800, and every one shows whole when the
// keyboard reaches it; screen readers get each one whole.
async function valuesToldApart(t) {
  await createVault(t);
  await skipBrowserStep(t);
  const { file, rows } = reviewFile();
  await t.click('Settings');
  const check = async (where, size) => {
    await t.loadGeometry();
    const cells = await t.page.evaluate(() => window.__geometry.valueCells());
    const problems = await t.page.evaluate((upTo) => window.__geometry.valuesToldApart(upTo), size === '1120x800' ? 40 : 0);
    const reached = await tabThrough(t, `${where} at ${size}`);
    for (const [, column, text] of cells) {
      if (!reached.has(text)) problems.push(`"${text.slice(0, 50)}" of ${column} is never shown whole, by the keyboard either`);
    }
    for (const [table, column, text] of cells) {
      const named = await t.page.locator(`table.${table.split(' ')[0]}`).getByRole('cell', { name: text, exact: true }).count();
      if (named === 0) problems.push(`no cell of ${column} is named "${text.slice(0, 50)}" for screen readers`);
    }
    expect(problems.length === 0, `${where} at ${size}: ${problems.slice(0, 8).join(' | ')}`);
    await geometryNow(t, ['tablesFit'], `${where} at ${size}`);
  };
  await t.atSizes(async (size) => {
    await t.click('Import…');
    await t.backend.dialogAnswers(file);
    await t.click('Choose file…');
    await t.seeHeading('Match your columns');
    await check('on the matching step', size);
    await t.page.evaluate(() => window.scrollTo(0, 0));
    await t.page.screenshot({ path: path.join(t.outDir, `values-map-${size}.png`) });
    await t.click('Next: review');
    await t.see('31 of 31 selected');
    await check('on the review', size);
    await t.page.evaluate(() => window.scrollTo(0, 0));
    await t.page.screenshot({ path: path.join(t.outDir, `values-review-${size}.png`) });
    await t.click('Cancel');
    await t.seeHeading('Settings');
  });
  expectEqual(rows.length, 31, 'the rows of the file');
}

// Under the update banner, in every state that has one, the list keeps at least four whole
// rows in view and the detail its main actions, at both sizes.
async function bannerLeavesRoom(t) {
  await createVault(t);
  await skipBrowserStep(t);
  await saveLogins(t, Array.from({ length: 12 }, (_, i) => ({ title: `Login ${i + 1}`, websites: [`login${i + 1}.example.com`], username: `me${i + 1}@example.com`, password: `pass-${i + 1}` })));
  await t.page.getByRole('button', { name: /^Login 1\b/ }).first().click();
  await t.page.waitForSelector('.detail-title');
  const note = 'This release makes searching a large vault faster, keeps long values inside their boxes and mends the spreadsheet wizard. '.repeat(4);
  const states = [
    ['available', { state: 'available', version: '0.2.0', notes: 'Faster search.\nSmaller download.' }],
    ['available-long-note', { state: 'available', version: '0.2.0', notes: note }],
    ['failed', { state: 'failed', version: '0.2.0', message: 'The update couldn’t be downloaded. Check your internet connection, then press Install and restart again.' }],
    ['installing', { state: 'installing', version: '0.2.0' }],
  ];
  const failed = [];
  for (const [name, status] of states) {
    await t.backend.setUpdate(status);
    await t.page.waitForFunction((text) => {
      const banner = document.querySelector('.banner');
      return banner && banner.textContent.includes(text);
    }, status.notes || status.message || 'Installing Ashvelins 0.2.0…');
    await t.atSizes(async (size) => {
      await t.loadGeometry();
      const rows = await t.page.evaluate(() => {
        const list = document.querySelector('.entry-list');
        const shown = list.getBoundingClientRect();
        const bottom = Math.min(shown.bottom, document.documentElement.clientHeight);
        return [...list.querySelectorAll('button.entry')].filter((b) => {
          const r = b.getBoundingClientRect();
          return r.top >= shown.top - 1 && r.bottom <= bottom + 1;
        }).length;
      });
      if (rows < 4) failed.push(`${name} at ${size}: ${rows} whole rows of the list`);
      const problems = await t.page.evaluate(() => window.__geometry.detailInReach(['Open website', 'Copy username', 'Show', 'Copy password', 'Edit', 'Delete']));
      if (problems.length > 0) failed.push(`${name} at ${size}: ${problems.join('; ')}`);
      const fits = await t.page.evaluate(() => window.__geometry.mainScreenFits());
      if (fits.length > 0) failed.push(`${name} at ${size}: ${fits.join('; ')}`);
    });
    await t.shoot(`banner-room-${name}`);
  }
  expect(failed.length === 0, failed.join(' | '));
}

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

const FLOWS = [
  ['welcome_and_chooser', welcomeAndChooser],
  ['vault_creation', vaultCreation],
  ['strength_newest_wins', strengthNewestWins],
  ['browser_step', browserStep],
  ['browser_settings', browserSettings],
  ['main_screen', mainScreen, { clock: true }],
  ['lock_and_unlock', lockAndUnlock],
  ['spreadsheet_wizard', spreadsheetWizard],
  ['spreadsheet_settings', spreadsheetSettings],
  ['encrypted_spreadsheet', encryptedSpreadsheet],
  ['one_login', oneLogin],
  ['workbook_back_encrypted', workbookBackEncrypted],
  ['settings', settingsScreen],
  ['generator', generator],
  ['import_review', importReview],
  ['update_banner', updateBanner],
  ['update_from_server', updateFromServer, { prepare: startUpdateServer }],
  ['activity_ping', activityPing, { clock: true }],
  ['performance_10000', performance10000],
  ['generator_long_value', generatorLongValue],
  ['search_from_top', searchFromTop],
  ['import_review_long', importReviewLong],
  ['wizard_long_values', wizardLongValues],
  ['import_long_values', importLongValues],
  ['error_screen_newest', errorScreenNewest],
  ['workbook_plain_again', workbookPlainAgain],
  ['workbook_error_leads_on', workbookErrorLeadsOn],
  ['redraw_keeps_place', redrawKeepsPlace],
  ['settings_keep_place', settingsKeepPlace],
  ['enter_submits', enterSubmits],
  ['main_fits_vault', mainFitsVault],
  ['main_fits_spreadsheet', mainFitsSpreadsheet],
  ['detail_in_reach', detailInReach],
  ['keyboard', keyboard],
  ['dialogs_in_view', dialogsInView],
  ['update_banner_long', updateBannerLong],
  ['first_run_in_view', firstRunInView],
  ['focus_never_under_bars', focusNeverUnderBars],
  ['values_told_apart', valuesToldApart],
  ['banner_leaves_room', bannerLeavesRoom],
];

async function main() {
  const args = process.argv.slice(2);
  const option = (name) => {
    const i = args.indexOf(name);
    return i >= 0 ? args[i + 1] : undefined;
  };
  const server = option('--server') || process.env.ASHVELINS_PAGE_SERVER;
  if (!server || !fs.existsSync(server)) {
    console.log('SKIP: no page test server (pass --server PATH or set ASHVELINS_PAGE_SERVER)');
    process.exit(77);
  }
  const outDir = path.resolve(option('--out') || path.join(REPO, 'build/page-screens'));
  const only = option('--only') ? option('--only').split(',') : null;
  const results = await runFlows(FLOWS, { server, outDir, only });
  const failed = results.filter((r) => !r.ok);
  console.log(`${results.length - failed.length} of ${results.length} flows passed; screenshots in ${outDir}`);
  process.exit(failed.length ? 1 : 0);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
