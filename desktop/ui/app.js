// The whole user interface. Everything shown comes from the application through
// window.shell; the page keeps only what it needs to draw the current screen.
// Every text from a file, a login or the application goes in as a text node.
'use strict';

(() => {
  const TOAST_MS = 5000;
  const PING_MS = 20000;
  const REVEAL_MS = 20000;
  const MAX_HEADER_ROWS = 30;
  const MASK = '••••••••••';

  const appEl = document.getElementById('app');
  const toastEl = document.getElementById('toast');
  const modalRoot = document.getElementById('modal-root');

  // ---- Page state -------------------------------------------------------------

  let S = null; // the last AppStateView
  let view = { name: 'home' };
  let selectedId = null;
  let shownLogin = null; // the EntryView last shown for selectedId
  let query = '';
  let browserApps = null; // the answer of browser_apps, once known
  let browserAppsLoading = null;
  let welcomed = false;
  let toastTimer = null;
  let lastPing = 0;
  let modalClose = null;
  let revealTimer = null;

  // ---- Element helpers ---------------------------------------------------------

  function put(el, ...kids) {
    for (const kid of kids) {
      if (kid === null || kid === undefined || kid === false) continue;
      if (Array.isArray(kid)) put(el, ...kid);
      else if (kid instanceof Node) el.appendChild(kid);
      else el.appendChild(document.createTextNode(String(kid)));
    }
    return el;
  }

  function replaceKids(el, ...kids) {
    el.replaceChildren();
    return put(el, ...kids);
  }

  function h(tag, attrs, ...kids) {
    const el = document.createElement(tag);
    let value;
    for (const [name, v] of Object.entries(attrs || {})) {
      if (v === false || v === null || v === undefined) continue;
      if (name.startsWith('on')) el.addEventListener(name.slice(2), v);
      else if (name === 'class') el.className = v;
      else if (name === 'value') value = v;
      else if (v === true) el.setAttribute(name, '');
      else el.setAttribute(name, String(v));
    }
    put(el, kids);
    // A select's value can only be chosen once its options are in.
    if (value !== undefined) el.value = value;
    return el;
  }

  const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

  // An element id for binding a label to its input; 32 symbols, so every byte maps evenly.
  function randomId() {
    const symbols = 'abcdefghijklmnopqrstuvwxyz234567';
    const bytes = crypto.getRandomValues(new Uint8Array(10));
    return 'f' + Array.from(bytes, (b) => symbols[b & 31]).join('');
  }

  // ---- Talking to the application ----------------------------------------------

  function errorText(failure) {
    if (typeof failure === 'string' && failure) return failure;
    if (failure && typeof failure.message === 'string' && failure.message) return failure.message;
    return 'Something went wrong.';
  }

  async function call(command, args) {
    try {
      return await window.shell.invoke(command, args || {});
    } catch (failure) {
      throw errorText(failure);
    }
  }

  async function refresh() {
    S = await call('get_state');
    render();
  }

  // ---- Toast, modal and confirmation -------------------------------------------

  function toast(text) {
    toastEl.textContent = text;
    toastEl.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      toastEl.hidden = true;
      toastEl.textContent = '';
    }, TOAST_MS);
  }

  const FOCUSABLE = 'input:not([disabled]), select:not([disabled]), textarea:not([disabled]), button:not([disabled]), a[href]';

  function modal(builder) {
    if (modalClose) modalClose(undefined);
    return new Promise((resolve) => {
      const before = document.activeElement;
      let open = true;
      const close = (value) => {
        if (!open) return;
        open = false;
        modalClose = null;
        modalRoot.replaceChildren();
        appEl.inert = false;
        resolve(value);
        if (before && before.isConnected) before.focus();
      };
      const headingId = randomId();
      const dialog = h('div', {
        class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': headingId,
        onkeydown: (event) => {
          if (event.key === 'Escape') {
            event.preventDefault();
            close(undefined);
          } else if (event.key === 'Tab') {
            keepTabInside(dialog, event);
          }
        },
      }, builder(close));
      const heading = dialog.querySelector('h2');
      if (heading) heading.id = headingId;
      modalRoot.replaceChildren(h('div', { class: 'backdrop' }, dialog));
      appEl.inert = true;
      modalClose = close;
      const first = dialog.querySelector('[data-autofocus]') ||
        dialog.querySelector('input, select, textarea, button');
      if (first) first.focus();
    });
  }

  function keepTabInside(dialog, event) {
    const all = [...dialog.querySelectorAll(FOCUSABLE)].filter((el) => el.offsetParent !== null);
    if (all.length === 0) return;
    const first = all[0];
    const last = all[all.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  }

  function confirmBox(title, texts, label, danger) {
    return modal((close) => [
      h('h2', null, title),
      [].concat(texts).map((text) => h('p', null, text)),
      h('div', { class: 'actions' },
        h('button', { type: 'button', onclick: () => close(false) }, 'Cancel'),
        h('button', { type: 'button', class: danger ? 'primary danger' : 'primary', onclick: () => close(true) }, label)),
    ]).then((answer) => answer === true);
  }

  function timeOf(rfc3339) {
    const when = new Date(rfc3339);
    if (Number.isNaN(when.getTime())) return rfc3339;
    return when.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });
  }

  // ---- Form pieces --------------------------------------------------------------

  function quiet(input) {
    input.setAttribute('autocomplete', input.getAttribute('autocomplete') || 'off');
    input.setAttribute('autocorrect', 'off');
    input.setAttribute('autocapitalize', 'off');
    input.setAttribute('spellcheck', 'false');
    input.setAttribute('writingsuggestions', 'false');
    return input;
  }

  function field(labelText, input, options) {
    const opts = options || {};
    input.id = randomId();
    const control = input.type === 'password' ? revealable(input, opts.shown) : input;
    return h('div', { class: 'field' },
      h('label', { for: input.id }, labelText),
      control,
      opts.after);
  }

  function revealable(input, shown) {
    quiet(input);
    const button = h('button', { type: 'button', class: 'reveal' });
    const show = (on) => {
      input.type = on ? 'text' : 'password';
      button.textContent = on ? 'Hide' : 'Show';
      button.setAttribute('aria-label', on ? 'Hide password' : 'Show password');
      button.setAttribute('aria-pressed', on ? 'true' : 'false');
    };
    button.addEventListener('click', () => {
      show(input.type === 'password');
      input.focus();
    });
    show(Boolean(shown));
    return h('div', { class: 'revealable' }, input, button);
  }

  function errorLine() {
    return h('p', { class: 'error-line', role: 'alert' });
  }

  async function withButton(button, errorEl, action) {
    // A disabled button loses the keyboard focus; it gets it back when it is enabled again.
    const hadFocus = document.activeElement === button;
    button.disabled = true;
    if (errorEl) errorEl.textContent = '';
    try {
      await action();
    } catch (failure) {
      if (errorEl && errorEl.isConnected) errorEl.textContent = errorText(failure);
      else toast(errorText(failure));
    } finally {
      button.disabled = false;
      const lost = document.activeElement === null || document.activeElement === document.body;
      if (hadFocus && lost && button.isConnected && !button.closest('[inert]')) button.focus();
    }
  }

  function strengthMeter(input) {
    const segments = [0, 1, 2, 3, 4].map(() => h('span', { class: 'segment' }));
    const bar = h('div', { class: 'strength-bar', 'aria-hidden': 'true' }, segments);
    const advice = h('p', { class: 'strength-advice', 'aria-live': 'polite' }, 'Use at least 10 characters.');
    let sequence = 0;
    input.addEventListener('input', async () => {
      const mine = ++sequence;
      let rating;
      try {
        rating = await call('password_strength', { password: input.value });
      } catch {
        return;
      }
      if (mine !== sequence) return;
      bar.className = 'strength-bar' + (rating.score === null ? '' : ` s${rating.score}`);
      advice.textContent = rating.label ? `${rating.label}. ${rating.hint}` : rating.hint;
    });
    return h('div', { class: 'strength' }, bar, advice);
  }

  function passcodeOptions(onChange) {
    const output = h('output', null, '3');
    const slider = h('input', { type: 'range', min: '3', max: '8', step: '1', value: '3' });
    const number = h('input', { type: 'checkbox', checked: true });
    const symbol = h('input', { type: 'checkbox', checked: true });
    slider.id = randomId();
    output.setAttribute('for', slider.id);
    slider.addEventListener('input', () => {
      output.textContent = slider.value;
      onChange();
    });
    number.addEventListener('change', onChange);
    symbol.addEventListener('change', onChange);
    const el = h('div', { class: 'passcode-options' },
      h('div', { class: 'slider-row' },
        h('label', { for: slider.id }, 'Number of words: ', output),
        slider),
      h('label', { class: 'check' }, number, 'Include a number'),
      h('label', { class: 'check' }, symbol, 'Include a symbol'));
    const get = () => ({ words: Number(slider.value), number: number.checked, symbol: symbol.checked });
    return { el, get };
  }

  function writeItDownNote() {
    return h('p', { class: 'notice warn', hidden: true },
      'Write this password down now and keep the paper somewhere safe at home. Ashvelins can’t show it to you again later.');
  }

  // After a passcode went into a new-master-password box: show the note and rate it.
  function newMasterFilled(input, note) {
    note.hidden = false;
    input.dispatchEvent(new Event('input'));
  }

  function masterPasscodeHelper(input, afterFill) {
    let sequence = 0;
    let generated = false;
    const generate = async () => {
      const mine = ++sequence;
      try {
        const passcode = await call('generate_password', { kind: 'passcode', passcode: options.get() });
        if (mine !== sequence) return;
        input.value = passcode;
        afterFill();
      } catch (failure) {
        toast(errorText(failure));
      }
    };
    const options = passcodeOptions(generate);
    const panel = h('div', { class: 'card passcode-panel', hidden: true },
      h('p', null, 'A passcode is a few random words joined together. It is long, so it is strong, and it is easier to remember and type than a jumble of characters.'),
      options.el,
      h('button', { type: 'button', onclick: generate }, '↻ Generate another passcode'));
    const toggle = h('button', {
      type: 'button', class: 'link', 'aria-expanded': 'false',
      onclick: () => {
        panel.hidden = !panel.hidden;
        toggle.setAttribute('aria-expanded', String(!panel.hidden));
        if (!panel.hidden && !generated) {
          generated = true;
          generate();
        }
      },
    }, 'Need help generating your password?');
    return h('div', { class: 'passcode-helper' }, toggle, panel);
  }

  // The master-password block shared by vault creation and the change-password modal.
  function newMasterBoxes(firstLabel, secondLabel, focusFirst) {
    const first = h('input', { type: 'password', autocomplete: 'new-password', 'data-autofocus': focusFirst });
    const second = h('input', { type: 'password', autocomplete: 'new-password' });
    const note = writeItDownNote();
    const meter = strengthMeter(first);
    const helper = masterPasscodeHelper(first, () => newMasterFilled(first, note));
    return {
      first, second,
      el: [helper, field(firstLabel, first, { shown: true, after: [meter, note] }), field(secondLabel, second, { shown: true })],
    };
  }

  function lockSymbol() {
    return h('div', { class: 'lock-symbol', 'aria-hidden': 'true' }, '🔒');
  }

  function page(...kids) {
    return h('div', { class: 'page' }, kids);
  }

  function onEnter(input, button) {
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing && !button.disabled) {
        event.preventDefault();
        button.click();
      }
    });
  }

  // Runs a password check; when the password is refused, the box gets the focus with its text
  // selected, so that typing again replaces it.
  async function selectOnRefusal(input, check) {
    try {
      await check();
    } catch (failure) {
      if (input.isConnected) {
        input.focus();
        input.select();
      }
      throw failure;
    }
  }

  // ---- Drawing -------------------------------------------------------------------

  // Redraws the screen. The control that had the focus (or the one named by focusKey, for a
  // control that was disabled while its change loaded) gets it back when it is drawn again.
  // The first control is marked data-autofocus, not autofocus: WebKit may apply the latter
  // long after drawing, pulling the focus out of a box the user is typing in.
  function render(focusKey) {
    const focused = document.activeElement;
    const key = focusKey || (focused && focused.dataset ? focused.dataset.key : undefined);
    clearTimeout(revealTimer);
    replaceKids(appEl, screen());
    const again = key && appEl.querySelector(`[data-key="${key}"]`);
    const target = again || appEl.querySelector('[data-autofocus]');
    if (target && !modalClose) target.focus();
  }

  function screen() {
    if (!S.onboarded && !welcomed) return welcomeScreen();
    switch (view.name) {
      case 'excel-setup': return wizardScreen();
      case 'vault-create': return vaultCreateScreen();
      case 'vault-open': return vaultUnlockScreen(true);
      case 'restore': return restoreScreen();
    }
    if (S.lock === 'setup') return chooserScreen();
    if (S.lock === 'locked') return S.mode === 'vault' ? vaultUnlockScreen(false) : workbookUnlockScreen();
    if (S.lock === 'error') return workbookErrorScreen();
    if (view.name === 'home' && !S.browser_step_done) view = { name: 'browser-step' };
    switch (view.name) {
      case 'browser-step': return browserStepScreen();
      case 'settings': return settingsScreen();
      case 'generator': return generatorScreen();
      case 'import': return wizardScreen();
      default: return mainScreen();
    }
  }

  function go(next) {
    view = next;
    render();
  }

  // ---- Set-up and unlock screens ------------------------------------------------

  const PLAIN_TEXT_WARNING = 'An ordinary Excel file stores passwords as plain text. Anyone who can open files on this computer, or gets a copy of the file, can read them. Ashvelins only reads the file. It doesn’t encrypt it or change it.';

  function welcomeScreen() {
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
        h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => { welcomed = true; render(); } }, 'Continue')));
  }

  function chooserScreen() {
    const vaultCard = S.vault_exists
      ? h('section', { class: 'card' },
        h('h2', null, 'Open my encrypted vault'),
        h('p', null, 'There is already an Ashvelins vault on this computer.'),
        h('div', { class: 'actions start' },
          h('button', { type: 'button', class: 'primary', onclick: () => go({ name: 'vault-open' }) }, 'Open my vault')),
        h('button', { type: 'button', class: 'link', onclick: startOver }, 'Forgot its password? Start a new vault'))
      : h('section', { class: 'card' },
        h('h2', null, 'Create an encrypted vault'),
        h('p', null, 'Your logins are locked with a master password that only you know. You can import your spreadsheet afterwards.'),
        h('div', { class: 'actions start' },
          h('button', { type: 'button', class: 'primary', onclick: () => go({ name: 'vault-create' }) }, 'Create a vault')));
    return page(
      h('h1', null, 'How would you like to use Ashvelins?'),
      h('div', { class: 'mode-cards' },
        h('section', { class: 'card' },
          h('h2', null, 'Use my Excel spreadsheet'),
          h('p', null, 'Search and use the logins in your existing spreadsheet. The file stays exactly as it is.'),
          h('div', { class: 'actions start' },
            h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => go({ name: 'excel-setup', purpose: 'excel', step: 'pick' }) }, 'Choose my spreadsheet'))),
        vaultCard),
      h('p', null, h('button', { type: 'button', class: 'link', onclick: () => go({ name: 'restore', step: 'pick' }) }, 'Restore a vault from a backup file')));
  }

  function vaultCreateScreen() {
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
        view = { name: 'home' };
        await refresh();
        toast('Your vault is ready. Add logins, or import them from your spreadsheet in Settings.');
      }),
    }, 'Create my vault');
    return page(
      h('h1', null, 'Create your encrypted vault'),
      h('p', null, 'Choose a master password. You’ll type it every time you open Ashvelins. Don’t use a password you use anywhere else.'),
      boxes.el,
      h('label', { class: 'check' }, understood,
        'I understand that if I forget my master password, my vault can’t be opened, and nobody (including Ashvelins) can reset it.'),
      err,
      h('div', { class: 'actions' },
        h('button', { type: 'button', onclick: () => go({ name: 'home' }) }, 'Back'),
        create));
  }

  function vaultUnlockScreen(fromChooser) {
    const input = h('input', { type: 'password', autocomplete: 'current-password', 'data-autofocus': true });
    const err = errorLine();
    const unlock = h('button', {
      type: 'button', class: 'primary',
      onclick: () => withButton(unlock, err, async () => {
        await selectOnRefusal(input, () => call('vault_unlock', { password: input.value }));
        input.value = '';
        view = { name: 'home' };
        await refresh();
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
        fromChooser && h('p', null, h('button', { type: 'button', class: 'link', onclick: () => go({ name: 'home' }) }, 'Back')),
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
        h('button', { type: 'button', onclick: () => { close(); go({ name: 'restore', step: 'pick' }); } }, 'Restore a backup…'),
        h('button', { type: 'button', class: 'primary', 'data-autofocus': true, onclick: () => close() }, 'Keep trying')),
    ]);
  }

  async function startOver() {
    const sure = await confirmBox('Start over without your old vault?', [
      'Ashvelins sets your current vault aside and goes back to the start screen.',
      'The old vault file stays in the Ashvelins folder under a new name. You can open it later with “Restore a vault from a backup file”.',
    ], 'Set it aside and start over', true);
    if (!sure) return;
    try {
      const kept = await call('vault_set_aside');
      selectedId = null;
      view = { name: 'home' };
      await refresh();
      toast(kept ? `Your old vault was kept as “${kept}”.` : 'Ready to start over.');
    } catch (failure) {
      toast(errorText(failure));
    }
  }

  function workbookUnlockScreen() {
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
    const name = S.excel ? `“${S.excel.file_name}”` : 'your spreadsheet';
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

  function workbookErrorScreen() {
    const err = errorLine();
    const again = h('button', {
      type: 'button', class: 'primary', 'data-autofocus': true,
      onclick: () => withButton(again, err, async () => {
        try {
          await call('excel_refresh');
        } catch (failure) {
          // A file that came back encrypted waits for its password: show that screen.
          const next = await call('get_state').catch(() => null);
          if (next && next.lock !== S.lock) {
            S = next;
            render();
          }
          throw failure;
        }
        await refresh();
      }),
    }, 'Try again');
    return page(
      h('h1', null, 'Ashvelins can’t read your spreadsheet'),
      h('p', { class: 'notice error' }, S.excel && S.excel.error ? S.excel.error : 'The spreadsheet could not be read.'),
      S.excel && h('p', { class: 'muted path' }, 'Looking for: ', S.excel.path),
      err,
      h('div', { class: 'actions spread' },
        h('div', { class: 'actions start' },
          again,
          h('button', { type: 'button', onclick: () => go({ name: 'excel-setup', purpose: 'excel', step: 'pick' }) }, 'Choose the file again')),
        h('button', { type: 'button', class: 'link', onclick: useDifferently }, 'Use Ashvelins differently')));
  }

  async function useDifferently() {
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
    selectedId = null;
    view = { name: 'home' };
    try {
      await refresh();
    } catch {
      // The screen stays as it was; the next event or focus redraws it.
    }
  }

  // ---- The spreadsheet wizard (set-up and import) ----------------------------

  const FIELD_USES = [
    ['title', 'Name of account'], ['website', 'Website'], ['username', 'Username'], ['email', 'Email'],
    ['password', 'Password'], ['notes', 'Notes'], ['extra', 'Show as extra detail'], ['ignore', 'Don’t use'],
  ];

  function wizardScreen() {
    const isImport = view.purpose === 'import';
    const steps = {
      pick: wizardPick, password: wizardPassword, map: wizardMap, review: importReview,
    };
    return page(
      h('h1', null, isImport ? 'Import logins into your vault' : 'Use your Excel spreadsheet'),
      steps[view.step]());
  }

  function stepLine(n) {
    return h('p', { class: 'step-line' }, `Step ${n} of ${view.purpose === 'import' ? 3 : 2}`);
  }

  function cancelWizardButton() {
    const flow = view;
    return h('button', {
      type: 'button',
      onclick: async () => {
        try {
          await call('cancel_pending');
        } catch {
          return;
        }
        if (view !== flow) return;
        go({ name: flow.purpose === 'import' ? 'settings' : 'home' });
      },
    }, 'Cancel');
  }

  // Loads a preview into the flow and shows the matching step; throws the error text.
  async function loadPreview(flow, sheet, headerRow, columns, focusKey) {
    const preview = await call('preview_mapping', { sheet, headerRow, columns });
    flow.preview = preview;
    flow.columns = preview.mapping.columns.map((c) => ({ column: c.column, header: c.header, field: c.field }));
    flow.step = 'map';
    if (view === flow) render(focusKey);
  }

  function wizardPick() {
    const flow = view;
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
          flow.step = 'password';
          if (view === flow) render();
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
    const flow = view;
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

  // A table in a box that scrolls sideways when a long word cannot fit; the keyboard reaches
  // the box, so that its hidden part can be scrolled into view without a mouse.
  function scrollingTable(label, table) {
    return h('div', { class: 'table-wrap', role: 'region', 'aria-label': label, tabindex: '0' }, table);
  }

  function hasEditingProtection(protection) {
    return Boolean(protection) &&
      (protection.workbook_structure || protection.protected_sheet_parts > 0 || protection.modify_password);
  }

  function wizardMap() {
    const flow = view;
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
        h('td', null, header.header ? header.header : h('span', { class: 'muted' }, '(empty)')),
        h('td', null, select));
    });

    const blocked = Boolean(preview.mapping_error) || preview.total === 0;
    const accept = h('button', {
      type: 'button', class: 'primary', disabled: blocked,
      onclick: () => withButton(accept, err, async () => {
        const mapping = { sheet: preview.sheet, header_row: preview.header_row, columns: flow.columns };
        if (isImport) {
          flow.rows = await call('import_review', { mapping });
          flow.step = 'review';
          if (view === flow) render();
          return;
        }
        const n = await call('excel_accept', { mapping });
        view = { name: 'home' };
        await refresh();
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
          h('thead', null, h('tr', null, h('th', { scope: 'col' }, 'Column'), h('th', { scope: 'col' }, 'Heading in your file'), h('th', { scope: 'col' }, 'Use as'))),
          h('tbody', null, columnRows))),
      h('h2', null, 'Preview'),
      preview.mapping_error
        ? h('p', { class: 'notice error' }, preview.mapping_error)
        : h('p', null, `Ashvelins found ${plural(preview.total, 'login')}. Here are the first few (passwords hidden):`),
      scrollingTable('Preview of the logins',
        h('table', { class: 'preview' },
          h('thead', null, h('tr', null, ['Row', 'Name', 'Website', 'Username', 'Password', 'Notes'].map((t) => h('th', { scope: 'col' }, t)))),
          h('tbody', null, preview.rows.map((row) => h('tr', null,
            h('td', null, String(row.row)), h('td', null, row.title), h('td', null, row.website),
            h('td', null, row.username), h('td', null, row.password), h('td', null, row.notes)))))),
      !isImport && !flow.info.encrypted && h('p', { class: 'notice warn' }, PLAIN_TEXT_WARNING),
      err,
      h('div', { class: 'actions' }, cancelWizardButton(), accept),
    ];
  }

  function importReview() {
    const flow = view;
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
        view = { name: 'home' };
        await refresh();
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
    // Names, websites and usernames keep to one line, cut with an ellipsis (the whole text on
    // hover, and in the cell for screen readers), so that the warnings stay in view; the count
    // and the buttons stay at the bottom of the window however long the list.
    const cut = (text) => h('td', { class: 'cut', title: text }, text);
    return [
      stepLine(3),
      h('p', null, 'Tick the logins to add to your vault. Logins that look like ones you already have start unticked.'),
      scrollingTable('Logins to import',
        h('table', { class: 'review' },
          h('colgroup', null, ['import', 'row', 'name', 'website', 'username', 'notes'].map((name) => h('col', { class: `col-${name}` }))),
          h('thead', null, h('tr', null, ['Import', 'Row', 'Name', 'Website', 'Username', 'Notes'].map((t) => h('th', { scope: 'col' }, t)))),
          h('tbody', null, flow.rows.map((row, i) => h('tr', null,
            h('td', null, boxes[i]), h('td', null, String(row.row)), cut(row.title),
            cut(row.website), cut(row.username),
            h('td', { class: 'warnings' }, row.warnings.join(' '))))))),
      h('div', { class: 'action-bar' },
        err,
        h('div', { class: 'actions' }, count, cancelWizardButton(), commit)),
    ];
  }

  // ---- Restoring a backup -------------------------------------------------------

  function restoreScreen() {
    const flow = view;
    const err = errorLine();
    const cancel = h('button', { type: 'button', onclick: () => go({ name: S.lock === 'setup' ? 'home' : 'settings' }) }, 'Cancel');
    if (flow.step === 'pick') {
      const choose = h('button', {
        type: 'button', class: 'primary', 'data-autofocus': true,
        onclick: () => withButton(choose, err, async () => {
          const path = await call('pick_file', { purpose: 'backup' });
          if (path === null || path === undefined) return;
          flow.path = path;
          flow.step = 'password';
          if (view === flow) render();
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
        view = { name: 'home' };
        await refresh();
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

  // ---- The browser step, its buttons and the connection line -----------------

  function browserButtons() {
    const holder = h('div', { class: 'browser-buttons' });
    const draw = (apps) => {
      const found = apps.filter((app) => app.found);
      if (found.length === 0) {
        replaceKids(holder, h('p', null, 'Ashvelins didn’t find Chrome, Edge or Firefox on this computer. You can add the extension later from Settings.'));
        return;
      }
      replaceKids(holder, found.map((app) => {
        if (!app.store_url) {
          return h('div', { class: 'browser-row' },
            h('button', { type: 'button', disabled: true }, `Add to ${app.name}`),
            h('span', { class: 'small muted' }, `Not in ${app.name}’s add-on store yet.`));
        }
        const add = h('button', {
          type: 'button', class: 'primary',
          onclick: () => withButton(add, null, async () => {
            await call('browser_open_store', { browser: app.id });
            toast(`Opened the extension’s store page in ${app.name}.`);
          }),
        }, `Add to ${app.name}`);
        return h('div', { class: 'browser-row' }, add);
      }));
    };
    if (browserApps) {
      draw(browserApps);
      return holder;
    }
    put(holder, h('p', { class: 'muted' }, 'Looking for browsers…'));
    loadBrowserApps().then((apps) => {
      if (holder.isConnected) draw(apps);
    });
    return holder;
  }

  // The installed browsers, asked once per run; a failed answer is not kept.
  function loadBrowserApps() {
    if (browserApps) return Promise.resolve(browserApps);
    if (!browserAppsLoading) {
      browserAppsLoading = call('browser_apps').then((apps) => {
        browserApps = apps;
        return apps;
      }).catch(() => []).finally(() => {
        browserAppsLoading = null;
      });
    }
    return browserAppsLoading;
  }

  function connectionLine() {
    const words = [];
    if (S.extensions_seen.includes('chrome')) words.push('Chrome or Edge');
    if (S.extensions_seen.includes('firefox')) words.push('Firefox');
    if (words.length > 0) {
      return h('p', { class: 'notice ok connection' }, `✓ Connected. The extension in ${words.join(' and ')} is talking to Ashvelins.`);
    }
    return h('p', { class: 'muted connection' }, 'Waiting for the extension. After you add it, click its Ashvelins button once so it can connect.');
  }

  function browserStepScreen() {
    const done = S.extensions_seen.length > 0;
    const finish = h('button', {
      type: 'button', class: done ? 'primary' : null,
      onclick: () => withButton(finish, null, async () => {
        await call('finish_browser_step');
        view = { name: 'home' };
        await refresh();
      }),
    }, done ? 'Done' : 'Skip for now');
    return page(
      h('h1', null, 'Add Ashvelins to your browser'),
      h('p', null, 'The Ashvelins extension fills your logins into websites when you ask it to. It gets them from this app, so it works only while Ashvelins is open and unlocked. It never asks for your master password.'),
      h('section', { class: 'card' },
        browserButtons(),
        h('ol', { class: 'steps' },
          h('li', null, 'On the store page, click “Add to Chrome”. In Edge, first click “Allow extensions from other stores” if asked, then “Get”.'),
          h('li', null, 'Pin the extension: click the puzzle-piece button next to the address bar, then the pin beside Ashvelins.'),
          h('li', null, 'Click the Ashvelins button once. This page will say when it’s connected.'))),
      connectionLine(),
      h('div', { class: 'actions' }, finish));
  }

  // ---- The main screen ----------------------------------------------------------

  function isVault() {
    return S.mode === 'vault';
  }

  function canLock() {
    return isVault() || Boolean(S.excel && S.excel.encrypted);
  }

  function restartNote() {
    return isVault()
      ? 'Ashvelins will close and open again, and you’ll unlock it with your master password.'
      : 'Ashvelins will close and open again.';
  }

  function progressSlot() {
    return h('span', { class: 'progress-slot' });
  }

  function installButton() {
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

  function updateBanner() {
    const update = S.update;
    if (update.state === 'installing') {
      return h('div', { class: 'notice ok banner' },
        `Installing Ashvelins ${update.version}… `, progressSlot(), ' ', restartNote());
    }
    if (update.state === 'available') {
      return h('div', { class: 'notice ok banner' },
        h('p', null, `A new version of Ashvelins (${update.version}) is ready to install. ${restartNote()} `, installButton()),
        update.notes && h('p', { class: 'small notes' }, update.notes));
    }
    if (update.state === 'failed') {
      return h('div', { class: 'notice error banner' }, update.message, ' ', installButton());
    }
    return null;
  }

  function statusLine() {
    let text;
    if (isVault()) {
      text = `${plural(S.entry_count, 'login')} in your encrypted vault. It locks after ${plural(S.idle_lock_minutes, 'minute')} without use.`;
    } else {
      const x = S.excel;
      text = `Reading “${x.file_name}” (sheet “${x.sheet}”): ${plural(x.count, 'login')}, last read at ${x.loaded_at ? timeOf(x.loaded_at) : ''}. Ashvelins only reads this file and never changes it.`;
      if (!x.encrypted) text += ' The file itself isn’t encrypted.';
    }
    const last = S.last_browser;
    if (last) {
      text += ` Last browser request: ${last.action === 'copy' ? 'copied' : 'filled'} “${last.title}” on ${last.site} at ${timeOf(last.at)}.`;
    }
    return h('p', { class: 'status-line' }, text);
  }

  function mainScreen() {
    const vault = isVault();
    const refreshButton = !vault && h('button', {
      type: 'button',
      onclick: () => withButton(refreshButton, null, async () => {
        let n;
        try {
          n = await call('excel_refresh');
        } catch (failure) {
          // A failed read may have closed the spreadsheet (the error screen) or found it
          // encrypted now (the unlock screen): show where things stand, then the error.
          await refresh().catch(() => {});
          throw failure;
        }
        await refresh();
        const note = S.excel && S.excel.refresh_note;
        toast(`Read ${plural(n, 'login')} from your spreadsheet. ${note || ''}`.trim());
      }),
    }, 'Refresh');
    const topBar = h('header', { class: 'top-bar' },
      h('h1', { class: 'brand' }, 'Ashvelins'),
      vault
        ? h('span', { class: 'badge' }, 'Encrypted vault')
        : h('span', { class: 'badge warn' }, 'Excel: ', S.excel ? S.excel.file_name : ''),
      h('span', { class: 'spacer' }),
      refreshButton,
      vault && h('button', { type: 'button', onclick: () => editLogin(null, '') }, '+ Add login'),
      h('button', { type: 'button', onclick: () => go({ name: 'generator', kind: 'password' }) }, 'Password generator'),
      h('button', { type: 'button', onclick: () => go({ name: 'settings' }) }, 'Settings'),
      canLock() && h('button', {
        type: 'button',
        onclick: async () => {
          try {
            await call('lock');
            selectedId = null;
            await refresh();
          } catch {
            // Locking has no error display; the screen stays as it was.
          }
        },
      }, 'Lock'));

    const search = h('input', {
      type: 'search', placeholder: 'Search by name, website or username', 'aria-label': 'Search logins',
      'data-autofocus': true, autocomplete: 'off', 'data-key': 'search', value: query,
    });
    quiet(search);
    const detail = h('section', { class: 'detail', 'aria-label': 'Login details' });
    const list = entryList(() => fillDetail(detail, list), () => search.focus());

    search.addEventListener('input', () => {
      query = search.value;
      fillList(list, detail);
    });
    search.addEventListener('keydown', (event) => {
      if (event.key === 'ArrowDown' && list.focusRow(null)) event.preventDefault();
    });
    fillList(list, detail);

    return h('div', { class: 'main-screen' },
      topBar,
      statusLine(),
      S.notice && h('div', { class: 'notice warn' },
        S.notice, ' ',
        h('button', {
          type: 'button', class: 'link',
          onclick: async () => {
            try {
              await call('dismiss_notice');
              await refresh();
            } catch {
              // No error display for dismissing a notice.
            }
          },
        }, 'OK')),
      updateBanner(),
      h('div', { class: 'panes' },
        h('div', { class: 'list-pane' }, search, list.el),
        detail));
  }

  // The login list draws only the rows in view (plus a margin), so that 10,000 logins cost
  // no more than a screenful; every row is still one button, reached by scrolling or with
  // the arrow keys, and one of them is in the tab order.
  const ROW_HEIGHT = 64; // px; the height of button.entry in the style sheet
  const ROW_MARGIN = 8;

  function entryList(onPick, onLeaveTop) {
    const rowsEl = h('div', { class: 'entry-rows' });
    const spacer = h('div', { class: 'entry-spacer' }, rowsEl);
    const el = h('div', { class: 'entry-list', role: 'group', 'aria-label': 'Logins' }, spacer);
    let rows = [];
    let first = 0;
    let last = 0;
    let current = 0; // the row in the tab order

    const button = (row, index) => {
      const second = row.site && row.username ? `${row.site} · ${row.username}` : row.site || row.username;
      const b = document.createElement('button');
      b.type = 'button';
      b.className = row.id === selectedId ? 'entry selected' : 'entry';
      b.tabIndex = index === current ? 0 : -1;
      b.dataset.index = String(index);
      if (row.id === selectedId) b.setAttribute('aria-current', 'true');
      const title = document.createElement('span');
      title.className = 'entry-title';
      title.textContent = row.title;
      b.appendChild(title);
      const sub = document.createElement('span');
      sub.className = 'entry-sub';
      sub.textContent = second;
      b.appendChild(sub);
      return b;
    };

    const draw = (force) => {
      if (rows.length === 0) return;
      const height = el.clientHeight || window.innerHeight;
      const from = Math.max(0, Math.floor(el.scrollTop / ROW_HEIGHT) - ROW_MARGIN);
      const to = Math.min(rows.length, Math.ceil((el.scrollTop + height) / ROW_HEIGHT) + ROW_MARGIN);
      if (!force && from === first && to === last) return;
      if (current < from || current >= to) current = from;
      const focusedIndex = el.contains(document.activeElement) && document.activeElement.dataset.index;
      first = from;
      last = to;
      const fragment = document.createDocumentFragment();
      for (let i = from; i < to; i++) fragment.appendChild(button(rows[i], i));
      rowsEl.style.transform = `translateY(${from * ROW_HEIGHT}px)`;
      rowsEl.replaceChildren(fragment);
      if (focusedIndex !== undefined && focusedIndex !== false) {
        const again = rowsEl.querySelector(`[data-index="${focusedIndex}"]`);
        if (again) again.focus();
      }
    };

    // A new list starts at its top, whatever the last one was scrolled to.
    const show = (items) => {
      rows = items;
      current = 0;
      first = 0;
      last = 0;
      el.dataset.count = String(rows.length);
      spacer.style.height = `${rows.length * ROW_HEIGHT}px`;
      el.scrollTop = 0;
      rowsEl.replaceChildren();
      if (rows.length > 0) draw(true);
    };

    const note = (text) => {
      rows = [];
      el.dataset.count = '0';
      spacer.style.height = '';
      rowsEl.style.transform = '';
      replaceKids(rowsEl, h('p', { class: 'list-note' }, text));
    };

    // Moves the keyboard focus to a row (the tab-order row when index is null).
    const focusRow = (index) => {
      if (rows.length === 0) return false;
      const target = Math.min(Math.max(index === null ? current : index, 0), rows.length - 1);
      const top = target * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
      current = target;
      draw(true);
      const b = rowsEl.querySelector(`[data-index="${target}"]`);
      if (b) b.focus();
      return true;
    };

    el.addEventListener('scroll', () => draw(false), { passive: true });
    new ResizeObserver(() => draw(false)).observe(el);
    el.addEventListener('click', (event) => {
      const b = event.target.closest('button.entry');
      if (!b) return;
      const index = Number(b.dataset.index);
      selectedId = rows[index].id;
      current = index;
      draw(true);
      const again = rowsEl.querySelector(`[data-index="${index}"]`);
      if (again) again.focus();
      onPick();
    });
    el.addEventListener('keydown', (event) => {
      const b = event.target.closest('button.entry');
      if (!b) return;
      const index = Number(b.dataset.index);
      const page = Math.max(1, Math.floor(el.clientHeight / ROW_HEIGHT) - 1);
      const moves = { ArrowDown: index + 1, ArrowUp: index - 1, PageDown: index + page, PageUp: index - page, Home: 0, End: rows.length - 1 };
      if (!(event.key in moves)) return;
      event.preventDefault();
      if (event.key === 'ArrowUp' && index === 0) onLeaveTop();
      else focusRow(moves[event.key]);
    });

    // Draws the rows again, for a selection that changed without a click.
    const mark = () => {
      if (rows.length > 0) draw(true);
    };

    return { el, show, note, focusRow, mark };
  }

  async function fillList(list, detail) {
    let rows;
    try {
      rows = await call('list_entries', { query });
    } catch (failure) {
      list.note(errorText(failure));
      fillDetail(detail, list);
      return;
    }
    if (rows.length === 0) {
      if (query !== '') list.note('No logins match your search.');
      else if (isVault()) list.note('Your vault is empty. Press “+ Add login”, or import your spreadsheet from Settings.');
      else list.note('No logins were found in the spreadsheet.');
    } else {
      list.show(rows);
    }
    fillDetail(detail, list);
  }

  async function fillDetail(detail, list) {
    clearTimeout(revealTimer);
    if (!selectedId) {
      replaceKids(detail, h('p', { class: 'muted empty-detail' }, 'Choose a login on the left, or search for one.'));
      return;
    }
    const id = selectedId;
    let entry;
    try {
      entry = await call('get_entry', { id });
    } catch (failure) {
      const again = await findAgain(id);
      if (again && selectedId === id && detail.isConnected) {
        selectedId = again.id;
        list.mark();
        entry = again;
      } else {
        if (selectedId === id) selectedId = null;
        replaceKids(detail, h('p', { class: 'notice error' }, errorText(failure)));
        return;
      }
    }
    if (selectedId !== entry.id || !detail.isConnected) return;
    shownLogin = entry;
    replaceKids(detail, entryDetail(entry));
  }

  // Every read of a spreadsheet gives its logins new ids. The login shown is looked for again
  // by what it is (its name, websites and username), wherever its row is now; a row that now
  // holds another login does not count. With two alike, the one in the same row wins.
  async function findAgain(id) {
    const before = shownLogin;
    if (isVault() || !before || before.id !== id) return null;
    const same = (entry) => entry.title === before.title && entry.username === before.username &&
      entry.websites.length === before.websites.length &&
      entry.websites.every((site, k) => site === before.websites[k]);
    let found = null;
    try {
      const rows = await call('list_entries', { query: '' });
      for (const row of rows) {
        if (row.title !== before.title) continue;
        const entry = await call('get_entry', { id: row.id });
        if (!same(entry)) continue;
        if (!found || entry.row === before.row) found = entry;
        if (entry.row === before.row) break;
      }
    } catch {
      return null;
    }
    return found;
  }

  function detailRow(key, ...value) {
    return [h('dt', null, key), h('dd', null, value)];
  }

  function entryDetail(entry) {
    const login = entry.username || entry.email;
    const copyButton = (fieldName, label, primary) => {
      const button = h('button', {
        type: 'button', class: primary ? 'primary' : null,
        onclick: () => withButton(button, null, async () => {
          const seconds = await call('copy_field', { id: entry.id, field: fieldName });
          toast(`${label} copied. It will be cleared from the clipboard in ${plural(seconds, 'second')}.`);
        }),
      }, `Copy ${label.toLowerCase()}`);
      return button;
    };

    let passwordRow = null;
    if (entry.has_password) {
      const value = h('span', { class: 'secret' }, MASK);
      const mask = () => {
        clearTimeout(revealTimer);
        value.textContent = MASK;
        show.textContent = 'Show';
        show.setAttribute('aria-label', 'Show password');
        show.setAttribute('aria-pressed', 'false');
      };
      const show = h('button', {
        type: 'button', 'aria-pressed': 'false', 'aria-label': 'Show password',
        onclick: async () => {
          if (show.textContent === 'Hide') {
            mask();
            return;
          }
          try {
            const password = await call('reveal_password', { id: entry.id });
            if (!value.isConnected) return;
            value.textContent = password;
            show.textContent = 'Hide';
            show.setAttribute('aria-label', 'Hide password');
            show.setAttribute('aria-pressed', 'true');
            clearTimeout(revealTimer);
            revealTimer = setTimeout(mask, REVEAL_MS);
          } catch (failure) {
            toast(errorText(failure));
          }
        },
      }, 'Show');
      passwordRow = detailRow('Password', value, h('span', { class: 'row-actions' }, show, copyButton('password', 'Password', true)));
    } else {
      passwordRow = detailRow('Password', '(none)');
    }

    const openSite = h('button', {
      type: 'button',
      onclick: () => withButton(openSite, null, () => call('open_website', { id: entry.id })),
    }, 'Open website');

    const websites = entry.websites.length > 0 && detailRow(
      entry.websites.length === 1 ? 'Website' : 'Websites',
      entry.websites.map((site) => h('span', { class: 'line' }, site)),
      entry.web_hosts.length > 0 && h('span', { class: 'row-actions' }, openSite));

    const editButtons = entry.editable && h('div', { class: 'actions start' },
      h('button', { type: 'button', onclick: () => editLogin(entry, null) }, 'Edit'),
      h('button', { type: 'button', class: 'danger', onclick: () => deleteLogin(entry) }, 'Delete'));

    // The title keeps to a few lines (the whole of it on hover and for screen readers), long
    // notes scroll in a box of their own, and the part between scrolls when the pane is short,
    // so that Edit and Delete stay in view.
    return [
      h('h2', { class: 'detail-title', title: entry.title }, entry.title),
      h('div', { class: 'detail-body' },
        h('dl', { class: 'fields' },
          websites,
          detailRow('Username', login || '(none)', login && h('span', { class: 'row-actions' }, copyButton('username', 'Username', false))),
          entry.username && entry.email && detailRow('Email', entry.email),
          passwordRow,
          entry.notes && detailRow('Notes', h('div', { class: 'notes', tabindex: '0', role: 'region', 'aria-label': 'Notes' }, entry.notes)),
          entry.extras.map(([key, value]) => detailRow(key, value))),
        entry.web_hosts.length === 0 && h('p', { class: 'small muted' },
          'This login has no web address, so the browser extension can’t offer it.',
          entry.editable ? ' Press Edit to add one.' : '')),
      h('div', { class: 'detail-foot' },
        entry.editable
          ? editButtons
          : h('p', { class: 'small muted' }, `From row ${entry.row} of your spreadsheet. To change it, edit the spreadsheet in Excel, save it, then press Refresh.`)),
    ];
  }

  async function deleteLogin(entry) {
    const sure = await confirmBox(`Delete “${entry.title}”?`,
      'This removes the login from your vault. This can’t be undone unless you restore a backup.', 'Delete', true);
    if (!sure) return;
    try {
      await call('delete_entry', { id: entry.id });
      selectedId = null;
      await refresh();
      toast('Login deleted.');
    } catch (failure) {
      toast(errorText(failure));
    }
  }

  // ---- Kind toggle, edit modal -------------------------------------------------

  function kindToggle(kind, onChange) {
    const name = randomId();
    const part = (value, label, tip) => {
      const radio = h('input', {
        type: 'radio', name, value, checked: kind === value, class: 'visually-hidden',
        onchange: () => onChange(value),
      });
      return h('label', { class: 'toggle-part', title: tip }, radio, label);
    };
    return h('div', { class: 'kind-toggle', role: 'radiogroup', 'aria-label': 'Kind to generate' },
      part('password', 'Password', 'A random mix of letters, numbers and symbols, like q7#Vm2!kR9xP'),
      part('passcode', 'Passcode', 'A few random words joined together, like Maple-Violin-Harbor7'));
  }

  // Opens the add/edit modal. `entry` is null for a new login; `password` is the
  // text to start from (from the generator) or null. Answers whether it saved.
  async function editLogin(entry, password) {
    let startPassword = password || '';
    if (entry && entry.has_password) {
      try {
        startPassword = await call('reveal_password', { id: entry.id });
      } catch {
        startPassword = '';
      }
    }
    let kind = 'password';
    let lastGenerated = null;
    return modal((close) => {
      const title = h('input', { type: 'text', value: entry ? entry.title : '' });
      const websites = quiet(h('textarea', { rows: '3', placeholder: 'example.com' }));
      websites.value = entry ? entry.websites.join('\n') : '';
      const username = quiet(h('input', { type: 'text', value: entry ? entry.username : '' }));
      const passwordBox = h('input', { type: 'password', autocomplete: 'new-password', value: startPassword });
      const notes = h('textarea', { rows: '3' });
      notes.value = entry ? entry.notes : '';
      const filledNote = h('p', { class: 'small muted', hidden: true },
        'New password filled in. Press Show to see it. It’s kept when you press Save.');
      const err = errorLine();
      const generate = h('button', {
        type: 'button',
        onclick: () => withButton(generate, err, async () => {
          const value = await call('generate_password', { kind });
          passwordBox.value = value;
          lastGenerated = value;
          generate.textContent = '↻ Generate another';
          filledNote.hidden = false;
        }),
      }, 'Generate');
      const toggle = kindToggle(kind, (value) => {
        kind = value;
        if (lastGenerated !== null && passwordBox.value === lastGenerated) generate.click();
      });
      const save = h('button', {
        type: 'button', class: 'primary',
        onclick: () => withButton(save, err, async () => {
          const id = await call('save_entry', {
            entry: {
              id: entry ? entry.id : null,
              title: title.value,
              websites: websites.value.split(/\r\n|\r|\n/),
              username: username.value,
              password: passwordBox.value,
              notes: notes.value,
            },
          });
          passwordBox.value = '';
          selectedId = id;
          close(true);
          await refresh();
          toast('Saved.');
        }),
      }, 'Save');
      // Enter in a one-line box saves, as in a form; in the text areas it starts a new line.
      for (const box of [title, username, passwordBox]) onEnter(box, save);
      return [
        h('h2', null, entry ? 'Edit login' : 'Add a login'),
        field('Name', title),
        field('Website (one per line)', websites, {
          after: h('p', { class: 'small muted' }, 'The browser extension offers this login only on these exact websites.'),
        }),
        field('Username or email', username),
        field('Password', passwordBox),
        h('div', { class: 'generate-row' }, toggle, generate),
        filledNote,
        field('Notes', notes),
        err,
        h('div', { class: 'actions' },
          h('button', { type: 'button', onclick: () => close(false) }, 'Cancel'),
          save),
      ];
    });
  }

  // ---- The password generator --------------------------------------------------

  function generatorScreen() {
    const gen = view;
    gen.kind = gen.kind || 'password';
    gen.sequence = gen.sequence || 0;
    const output = h('output', { class: 'generated', 'aria-live': 'polite' });
    // One element holds the whole value, so that it wraps as one line of text inside the box
    // and a triple click selects all of it.
    const drawValue = () => {
      replaceKids(output, h('span', { class: 'generated-text' }, [...(gen.value || '')].map((ch) => {
        if (/[0-9]/.test(ch)) return h('span', { class: 'digit' }, ch);
        if (/[A-Za-z ]/.test(ch)) return ch;
        return h('span', { class: 'symbol' }, ch);
      })));
    };
    drawValue();

    const passwordOptions = passwordOptionsCard(() => generate());
    const passcode = passcodeOptions(() => generate());
    const passcodeCard = h('div', { class: 'card' }, passcode.el);
    const showOptions = () => {
      passwordOptions.el.hidden = gen.kind !== 'password';
      passcodeCard.hidden = gen.kind !== 'passcode';
    };
    showOptions();

    async function generate() {
      const mine = ++gen.sequence;
      const args = gen.kind === 'password'
        ? { kind: 'password', password: passwordOptions.get() }
        : { kind: 'passcode', passcode: passcode.get() };
      try {
        const value = await call('generate_password', args);
        if (mine !== gen.sequence || view !== gen) return;
        gen.value = value;
        drawValue();
      } catch (failure) {
        toast(errorText(failure));
      }
    }

    const copy = h('button', {
      type: 'button', class: 'primary',
      onclick: () => withButton(copy, null, async () => {
        const seconds = await call('copy_generated', { password: gen.value || '' });
        toast(`Copied. It will be cleared from the clipboard in ${plural(seconds, 'second')}.`);
      }),
    }, 'Copy');

    const addLogin = isVault() && h('button', {
      type: 'button',
      onclick: async () => {
        const saved = await editLogin(null, gen.value || '');
        if (saved === true) go({ name: 'home' });
      },
    }, 'Add as a new login…');

    generate();
    return page(
      h('p', null, h('button', { type: 'button', class: 'link', onclick: () => go({ name: 'home' }) }, '← Back to my logins')),
      h('h1', null, 'Password generator'),
      h('p', null, 'Make a new random password or passcode. Nothing is saved unless you add it as a login.'),
      kindToggle(gen.kind, (kind) => {
        gen.kind = kind;
        showOptions();
        generate();
      }),
      h('div', { class: 'output-box' },
        output,
        h('button', { type: 'button', class: 'icon', title: 'Generate a new one', 'aria-label': 'Generate a new one', onclick: () => generate() }, '↻'),
        copy),
      h('h2', null, 'Options'),
      passwordOptions.el,
      passcodeCard,
      addLogin && h('div', { class: 'actions start' }, addLogin));
  }

  function numberBox(min, max, start) {
    return h('input', { type: 'number', min: String(min), max: String(max), step: '1', value: String(start), inputmode: 'numeric' });
  }

  function clampBox(box, low, high) {
    let n = Math.round(Number(box.value));
    if (box.value.trim() === '' || Number.isNaN(n)) n = low;
    n = Math.min(Math.max(n, low), high);
    box.value = String(n);
    return n;
  }

  function passwordOptionsCard(onChange) {
    const length = numberBox(5, 128, 20);
    const kinds = ['A-Z', 'a-z', '0-9', '!@#$%^&*?-_+=~'].map((label) => ({ label, box: h('input', { type: 'checkbox', checked: true }) }));
    const [upper, lower, digits, symbols] = kinds.map((k) => k.box);
    const minNumbers = numberBox(0, 9, 1);
    const minSymbols = numberBox(0, 9, 1);
    const avoid = h('input', { type: 'checkbox', checked: true });

    const settle = (changed) => {
      if (!kinds.some((k) => k.box.checked)) (changed && changed.type === 'checkbox' ? changed : lower).checked = true;
      minNumbers.disabled = !digits.checked;
      minSymbols.disabled = !symbols.checked;
      const numbersMin = digits.checked ? clampBox(minNumbers, 0, 9) : Number(minNumbers.value) || 0;
      const symbolsMin = symbols.checked ? clampBox(minSymbols, 0, 9) : Number(minSymbols.value) || 0;
      const required = (upper.checked ? 1 : 0) + (lower.checked ? 1 : 0) +
        (digits.checked ? numbersMin : 0) + (symbols.checked ? symbolsMin : 0);
      clampBox(length, Math.max(5, required), 128);
      onChange();
    };
    for (const el of [length, minNumbers, minSymbols, avoid, ...kinds.map((k) => k.box)]) {
      el.addEventListener('change', () => settle(el));
    }

    const get = () => ({
      length: Number(length.value),
      uppercase: upper.checked,
      lowercase: lower.checked,
      numbers: digits.checked,
      symbols: symbols.checked,
      minNumbers: Number(minNumbers.value),
      minSymbols: Number(minSymbols.value),
      avoidAmbiguous: avoid.checked,
    });
    const el = h('div', { class: 'password-options' },
      h('div', { class: 'card' },
        field('Length', length, { after: h('p', { class: 'small muted' }, 'Between 5 and 128 characters.') })),
      h('div', { class: 'card' },
        h('h3', null, 'Include'),
        h('div', { class: 'kinds' }, kinds.map((k) => h('label', { class: 'check' }, k.box, k.label))),
        h('div', { class: 'pair minimums' },
          field('Minimum numbers', minNumbers),
          field('Minimum symbols', minSymbols)),
        h('label', { class: 'check' }, avoid, 'Avoid look-alike characters (like I, l and 1, or O and 0)')));
    return { el, get };
  }

  // ---- Settings --------------------------------------------------------------------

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

  function settingsScreen() {
    const vault = isVault();
    const lockable = vault || Boolean(S.excel && S.excel.encrypted);

    const idle = lockable && h('select', {
      'data-key': 'idle', value: String(S.idle_lock_minutes),
      onchange: () => savePreference({ idle: Number(idle.value) }),
    }, S.idle_choices.map((m) => h('option', { value: String(m) }, idleLabel(m))));
    const clipboard = h('select', {
      'data-key': 'clipboard', value: String(S.clipboard_clear_seconds),
      onchange: () => savePreference({ clipboard: Number(clipboard.value) }),
    }, S.clipboard_choices.map((s) => h('option', { value: String(s) }, plural(s, 'second'))));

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
      type: 'checkbox', 'data-key': 'updates', checked: S.auto_update_check,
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
      h('p', null, h('button', { type: 'button', class: 'link', onclick: () => go({ name: 'home' }) }, '← Back to my logins')),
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
          h('button', { type: 'button', onclick: () => go({ name: 'restore', step: 'pick' }) }, 'Restore from a backup…'))),

      vault && h('section', { class: 'card' },
        h('h2', null, 'Import from Excel or CSV'),
        h('p', null, 'Copy logins from a spreadsheet into your vault. You match up the columns and review the list first. The spreadsheet itself isn’t changed; afterwards you may want to delete it securely.'),
        h('div', { class: 'actions start' },
          h('button', { type: 'button', onclick: () => go({ name: 'import', purpose: 'import', step: 'pick' }) }, 'Import…'))),

      h('section', { class: 'card' },
        h('h2', null, 'Browser extensions'),
        h('p', null, 'The Ashvelins extension for Chrome, Edge or Firefox shows logins that match the website you’re on, and fills one in only when you press Fill. It never asks for your master password.'),
        browserButtons(),
        connectionLine(),
        browserStatusBlock()),

      h('section', { class: 'card' },
        h('h2', null, 'Updates'),
        h('p', null, `This is Ashvelins ${S.app_version}.`, updateLine()),
        S.update.state === 'available' && S.update.notes && h('p', { class: 'small notes' }, S.update.notes),
        h('label', { class: 'check' }, updatesBox, 'Check for updates automatically'),
        h('p', { class: 'small muted' }, 'About twice a day, Ashvelins looks for a newer version on its maker’s download server. The check sends nothing about you or your logins. An update is installed only when you press Install, and only if it carries Ashvelins’ signature.'),
        h('div', { class: 'actions start' },
          checkNow,
          (S.update.state === 'available' || S.update.state === 'failed') && installButton())),

      h('section', { class: 'card' },
        h('h2', null, 'How Ashvelins works'),
        h('p', null, vault
          ? 'You’re using an encrypted vault on this computer.'
          : `You’re using your spreadsheet “${S.excel ? S.excel.file_name : ''}”. Ashvelins only reads it.`),
        h('div', { class: 'actions start' },
          h('button', { type: 'button', onclick: useDifferently }, 'Use Ashvelins differently…'))),

      h('p', { class: 'small muted' }, `Ashvelins ${S.app_version} (preview build) · ${S.platform}`));
  }

  function updateLine() {
    const u = S.update;
    switch (u.state) {
      case 'checking': return ' Checking for updates…';
      case 'up_to_date': return ` It’s up to date (checked at ${timeOf(u.checked_at)}).`;
      case 'available': return ` Version ${u.version} is available. ${restartNote()}`;
      case 'installing': return [` Installing version ${u.version}… `, progressSlot()];
      case 'failed': return ` ${u.message}`;
      default: return null;
    }
  }

  // The browser list's id for a line of the manifest status (Chromium has no store page).
  const BROWSER_OF_STATUS = { Chrome: 'chrome', Edge: 'edge', Firefox: 'firefox' };

  function browserStatusBlock() {
    const block = h('div', { class: 'browser-status' }, h('p', { class: 'muted' }, 'Checking…'));
    Promise.all([call('browser_status'), loadBrowserApps()]).then(([statuses, apps]) => {
      if (!block.isConnected) return;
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
      }, S.browser_integration ? 'Repair browser connection' : 'Turn on browser filling');
      const turnOff = S.browser_integration && h('button', {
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
    }).catch(() => {
      // "Checking…" stays.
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

  // ---- Events, focus and the activity ping ------------------------------------

  async function onStateChanged() {
    const before = S ? S.lock : null;
    let next;
    try {
      next = await call('get_state');
    } catch {
      return;
    }
    S = next;
    if (S.lock !== before) {
      if (S.lock !== 'unlocked') {
        selectedId = null;
        if (modalClose) modalClose(undefined);
        if (view.name !== 'restore') view = { name: 'home' };
      }
      render();
    } else if (view.name === 'browser-step') {
      render();
    } else if (!modalClose && view.name === 'home' && appEl.querySelector('.status-line')) {
      render();
    }
  }

  function onProgress(percent) {
    for (const slot of document.querySelectorAll('.progress-slot')) slot.textContent = `${percent}%`;
  }

  async function onWindowFocus() {
    if (!S || modalClose) return;
    if (view.name !== 'home' && view.name !== 'browser-step') return;
    const shown = view;
    const welcomedBefore = welcomed;
    let next;
    try {
      next = await call('get_state');
    } catch {
      return;
    }
    S = next;
    // The user may have moved on into a form while the answer was on its way: a redraw now
    // would throw away what they typed.
    if (view === shown && welcomed === welcomedBefore && !modalClose) render();
  }

  function ping() {
    const now = Date.now();
    if (now - lastPing <= PING_MS) return;
    lastPing = now;
    call('activity').catch(() => {});
  }

  function start() {
    // Escape also closes a dialog when the focus has left it (for example to the body).
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && modalClose && !modalRoot.contains(event.target)) modalClose(undefined);
    });
    window.shell.listen('state-changed', onStateChanged);
    window.shell.listen('update-progress', onProgress);
    window.addEventListener('focus', onWindowFocus);
    for (const type of ['keydown', 'mousedown', 'mousemove', 'wheel', 'touchstart']) {
      document.addEventListener(type, ping, { passive: true, capture: true });
    }
    refresh().catch((failure) => {
      replaceKids(appEl, page(
        h('h1', null, 'Ashvelins couldn’t start'),
        h('p', { class: 'notice error' }, errorText(failure))));
    });
  }

  start();
})();
