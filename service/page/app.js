'use strict';

// The settings window. It keeps no data of its own: it draws the state the
// app sends and makes every change through the app's interface. Whatever
// comes from the app (typed words, replacement texts, app names, folder
// paths, messages) goes into the page as text, never as markup: the key is in
// this page's address, so one injected script would own the whole app.
(() => {
  const NOT_ANSWERING = 'The app is not answering. Open the window again from the menu-bar icon.';
  const SPACE_MARK = '˽';
  const POLL_MS = 2000;
  const TOAST_MS = 3500;
  const ERROR_TOAST_MS = 6000;
  const MAX_CHIPS = 600;

  const key = new URLSearchParams(location.search).get('k') || '';

  let state = null;
  // The editor is bound to the trigger of the entry it was opened on, not to
  // a position: a poll or another window may replace the list underneath it.
  let selectedTrigger = null;
  let newEntry = false;
  let dirty = false;
  let previewCounter = 0;
  let toastTimer = 0;

  const $ = (id) => document.getElementById(id);

  function make(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function pill(kind, text) {
    return make('span', 'pill ' + kind, text);
  }

  const withMarks = (text) => text.replaceAll(' ', SPACE_MARK);
  const lower = (text) => text.toLowerCase();

  function indexOfTrigger(list, trigger) {
    if (trigger === null) return -1;
    const wanted = lower(trigger);
    return list.findIndex((entry) => lower(entry.t) === wanted);
  }

  // ---- Talking to the app ----

  // The app's parsed answer: a GET without a body, a POST of it as JSON;
  // null when no answer came.
  async function fetchAnswer(name, body) {
    const init = { method: 'GET', headers: { 'X-QMD-Key': key } };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    try {
      const response = await fetch('/api/' + name, init);
      return await response.json();
    } catch (e) {
      return null;
    }
  }

  async function call(name, body) {
    const answer = await fetchAnswer(name, body);
    if (answer === null || typeof answer !== 'object') {
      toast(NOT_ANSWERING, true);
      return null;
    }
    if (answer.state && typeof answer.state === 'object') takeState(answer.state);
    if (answer.msg) toast(String(answer.msg), answer.ok === false);
    return answer;
  }

  // Runs a call with its control disabled, so one control cannot start the
  // same change twice.
  async function callFrom(control, name, body) {
    control.disabled = true;
    try {
      return await call(name, body);
    } finally {
      control.disabled = false;
    }
  }

  function takeState(next) {
    state = next;
    $('unreachable').hidden = true;
  }

  async function poll() {
    if (document.hidden) return;
    const answer = await fetchAnswer('state');
    if (!answer || typeof answer.state !== 'object' || answer.state === null) return;
    const before = state;
    takeState(answer.state);
    if (before === null) {
      drawAll();
      return;
    }
    drawStatus();
    const listsChanged =
      JSON.stringify(before.replacements) !== JSON.stringify(state.replacements) ||
      JSON.stringify(before.whitelist) !== JSON.stringify(state.whitelist);
    if (listsChanged) drawAll();
    else if (before.excludedVersion !== state.excludedVersion) drawApps();
  }

  // ---- Toasts ----

  function toast(message, isError) {
    if (!message) return;
    const box = $('toast');
    box.textContent = message;
    box.className = isError ? 'toast error' : 'toast';
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => {
      box.hidden = true;
    }, isError ? ERROR_TOAST_MS : TOAST_MS);
  }

  // ---- Drawing ----

  function drawAll() {
    if (!state) return;
    $('version-line').textContent = 'Version ' + state.version;
    drawStatus();
    drawUndoHelp();
    drawLanguages();
    drawSettings();
    drawSync();
    drawHelp();
    drawWhitelist();
    drawApps();
    // The list always follows the state; only the editor waits while it
    // holds unsaved edits. The editor goes first: it settles the selection.
    if (!dirty) drawEditor();
    drawReplacementList();
  }

  function drawStatus() {
    const status = state.status;
    $('sw-enabled').checked = !!status.enabled;
    const line = $('status-line');
    line.replaceChildren();
    if (!status.watching) {
      line.append(pill('warn', 'Waiting for permission'));
    } else if (status.enabled) {
      line.append(pill('good', 'On'), 'Working in every app');
    } else {
      line.append(pill('warn', 'Paused'), 'Nothing is being changed');
    }
    $('row-permission').hidden = !!status.watching;
    $('row-sysspell').hidden = !status.sysSpellfix;
    $('fix-count').textContent = Number(status.fixes || 0).toLocaleString();
    drawRecent(status.recent || []);
  }

  function drawRecent(recent) {
    const box = $('recent');
    box.replaceChildren();
    if (recent.length === 0) return;
    const table = make('table', 'table fixes');
    const head = make('tr');
    for (const title of ['You typed', '', 'It became', 'At']) head.append(make('th', '', title));
    const thead = make('thead');
    thead.append(head);
    table.append(thead);
    const body = make('tbody');
    for (const fix of [...recent].reverse()) {
      const row = make('tr');
      const became = make('td');
      became.append(make('b', '', fix.to));
      row.append(make('td', '', fix.from), make('td', 'arrow', '→'), became, make('td', '', fix.at));
      body.append(row);
    }
    table.append(body);
    box.append(table);
  }

  function drawUndoHelp() {
    const code = state.settings.undoKey;
    const choice = (state.undoKeys || []).find((u) => u.code === code);
    const help = $('undo-help');
    help.replaceChildren(
      make('b', '', choice ? choice.label : code),
      ' right after a fix, or press ',
      make('b', '', 'Ctrl+Option+Z'),
      '.',
    );
    $('undo-small').replaceChildren(
      'Undo works for a minute, until you click somewhere else. ',
      make('b', '', 'Ctrl+Option+W'),
      ' undoes and never fixes that word again.',
    );
  }

  function drawLanguages() {
    const grid = $('lang-grid');
    grid.replaceChildren();
    for (const lang of state.languages) {
      const label = make('label');
      const box = make('input');
      box.type = 'checkbox';
      box.checked = !!lang.on;
      box.dataset.code = lang.code;
      box.addEventListener('change', async () => {
        await callFrom(box, 'language', { code: lang.code, on: box.checked });
        drawAll();
      });
      label.append(box, make('span', '', lang.name));
      grid.append(label);
    }
    const english = state.languages.find((l) => l.code === 'en');
    $('card-english').hidden = !(english && english.on);
  }

  function fillSelect(select, choices, current) {
    select.replaceChildren();
    for (const choice of choices) {
      const option = make('option', '', choice.text);
      option.value = choice.value;
      select.append(option);
    }
    select.value = current;
  }

  // A pattern set elsewhere is offered as a choice of its own, so it stays
  // selected and visible.
  function patternChoices(table, current) {
    const choices = table.map((f) => ({ value: f.code, text: f.label + '   (' + f.code + ')' }));
    if (!table.some((f) => f.code === current)) choices.push({ value: current, text: current });
    return choices;
  }

  function drawSettings() {
    const s = state.settings;
    fillSelect(
      $('sel-variant'),
      state.variants.map((v) => ({ value: v.Code, text: v.Name })),
      s.englishVariant,
    );
    $('sw-convert').checked = !!s.convertSpelling;
    fillSelect(
      $('sel-undo'),
      state.undoKeys.map((u) => ({ value: u.code, text: u.label })),
      s.undoKey,
    );
    const lengths = [3, 4, 5, 6, 7].map((n) => ({ value: String(n), text: n + ' letters' }));
    fillSelect($('sel-minlength'), lengths, String(s.minLength));
    $('sw-sound').checked = !!s.sound;
    fillSelect($('sel-date'), patternChoices(state.dateFormats, s.dateFormat), s.dateFormat);
    fillSelect($('sel-time'), patternChoices(state.timeFormats, s.timeFormat), s.timeFormat);
    fillSelect(
      $('sel-linebreak'),
      [
        { value: 'shift-return', text: 'Shift + Return' },
        { value: 'return', text: 'Return' },
      ],
      s.lineBreakKey,
    );
    $('sw-login').checked = !!state.login;
    $('sw-openwindow').checked = !!s.openWindowAtStart;
  }

  function drawSync() {
    const line = $('sync-line');
    line.replaceChildren();
    const folder = state.settings.syncFolder;
    if (folder) {
      line.append(pill('good', 'On'), make('span', 'mono', folder));
      if (state.syncProblem) {
        line.append(make('br'), pill('warn', 'Problem'), make('span', '', state.syncProblem));
      }
      $('sync-button').textContent = 'Stop syncing';
    } else {
      line.append('Off. Your lists are kept on this computer only.');
      $('sync-button').textContent = 'Choose a folder…';
    }
  }

  function drawHelp() {
    $('help-line').textContent =
      state.app + ' ' + state.version + ' by Brindlewood. Help: ' + state.support;
    const date = state.dateFormats.find((f) => f.code === state.settings.dateFormat);
    const time = state.timeFormats.find((f) => f.code === state.settings.timeFormat);
    showExample($('help-date'), date, '{date}');
    showExample($('help-time'), time, '{time}');
  }

  // Today's date or the time now in the chosen pattern: the state carries it
  // for the offered patterns; one set elsewhere is asked for quietly.
  async function showExample(target, offered, template) {
    if (offered) {
      target.textContent = offered.label;
      return;
    }
    // The example is only decoration: no toast when it fails; the next
    // redraw tries again.
    const answer = await fetchAnswer('preview', { tpl: template });
    if (answer && answer.ok === true && typeof answer.text === 'string') target.textContent = answer.text;
  }

  function chip(text, onRemove) {
    const node = make('span', 'chip');
    node.append(make('span', 'chip-text', text));
    const remove = make('button', 'chip-remove', '×');
    remove.type = 'button';
    remove.setAttribute('aria-label', 'Remove ' + text);
    remove.addEventListener('click', () => onRemove(remove));
    node.append(remove);
    return node;
  }

  function drawWhitelist() {
    const box = $('wl-words');
    const search = lower($('wl-search').value.trim());
    const all = state.whitelist || [];
    const matching = search ? all.filter((w) => w.includes(search)) : all;
    box.replaceChildren();
    if (matching.length === 0) {
      box.append(make('div', 'empty', all.length ? 'No word matches.' : 'No words yet.'));
      return;
    }
    const shown = matching.slice(0, MAX_CHIPS);
    const fragment = document.createDocumentFragment();
    for (const word of shown) {
      fragment.append(
        chip(word, async (button) => {
          await callFrom(button, 'whitelist/remove', { word });
          drawAll();
        }),
      );
    }
    if (matching.length > shown.length) {
      const more = matching.length - shown.length;
      fragment.append(make('span', 'chip more', 'and ' + more + ' more: search to find them'));
    }
    box.append(fragment);
  }

  function drawApps() {
    const box = $('app-list');
    const apps = state.excluded || [];
    box.replaceChildren();
    if (apps.length === 0) {
      box.append(make('div', 'empty', 'No apps listed.'));
      return;
    }
    for (const name of apps) {
      box.append(
        chip(name, async (button) => {
          // The list's version goes with it, as for the replacements: the
          // app then changes only what this window showed.
          const rest = (state.excluded || []).filter((a) => a !== name);
          await callFrom(button, 'excluded', { apps: rest, version: state.excludedVersion });
          drawAll();
        }),
      );
    }
  }

  // A trigger with each space drawn as a highlighted mark.
  function triggerView(trigger) {
    const node = make('span', 'repl-trigger');
    const parts = trigger.split(' ');
    parts.forEach((part, i) => {
      if (i > 0) node.append(make('span', 'space-mark', SPACE_MARK));
      if (part) node.append(part);
    });
    return node;
  }

  function replacementMatches(entry, search) {
    if (!search) return true;
    const trigger = lower(entry.t);
    return (
      trigger.includes(search.replaceAll(SPACE_MARK, ' ')) ||
      lower(withMarks(entry.t)).includes(search) ||
      lower(entry.r).includes(search)
    );
  }

  function drawReplacementList() {
    const box = $('repl-list');
    const all = state.replacements || [];
    const search = lower($('repl-search').value.trim());
    const selected = newEntry ? -1 : indexOfTrigger(all, selectedTrigger);
    box.replaceChildren();
    let count = 0;
    all.forEach((entry, i) => {
      if (!replacementMatches(entry, search)) return;
      count++;
      const item = make('button', i === selected ? 'repl-item selected' : 'repl-item');
      item.type = 'button';
      item.setAttribute('role', 'option');
      item.setAttribute('aria-selected', i === selected ? 'true' : 'false');
      item.append(triggerView(entry.t), make('span', 'repl-result', entry.r.replaceAll('\n', ' ⏎ ')));
      item.addEventListener('click', () => pick(entry.t));
      box.append(item);
    });
    if (count === 0) {
      box.append(
        make(
          'div',
          'empty',
          all.length ? 'Nothing matches.' : 'No replacements yet. Press New to make your first one.',
        ),
      );
    }
  }

  function drawEditor() {
    if (!newEntry) {
      const list = state.replacements || [];
      let i = indexOfTrigger(list, selectedTrigger);
      if (i < 0) {
        i = list.length ? 0 : -1;
        selectedTrigger = i >= 0 ? list[0].t : null;
      }
      $('ed-trigger').value = i >= 0 ? withMarks(list[i].t) : '';
      $('ed-result').value = i >= 0 ? list[i].r : '';
    }
    $('ed-delete').disabled = newEntry || selectedTrigger === null;
    refreshPreview();
  }

  function pick(trigger) {
    selectedTrigger = trigger;
    newEntry = false;
    dirty = false;
    drawReplacementList();
    drawEditor();
  }

  function startNew() {
    newEntry = true;
    dirty = true;
    selectedTrigger = null;
    $('ed-trigger').value = '';
    $('ed-result').value = '';
    $('ed-delete').disabled = true;
    if (state) drawReplacementList();
    refreshPreview();
    $('ed-trigger').focus();
  }

  // Spaces show as marks at once; marks at the start go, since leading
  // spaces are never part of a trigger. The caret keeps its place.
  function onTriggerInput() {
    const field = $('ed-trigger');
    const before = field.value;
    let caret = field.selectionStart ?? before.length;
    let text = withMarks(before);
    let lead = 0;
    while (lead < text.length && text[lead] === SPACE_MARK) lead++;
    if (lead > 0) {
      text = text.slice(lead);
      caret = Math.max(0, caret - lead);
    }
    if (text !== before) {
      field.value = text;
      field.setSelectionRange(caret, caret);
    }
    dirty = true;
  }

  function insertLivePart(text) {
    const field = $('ed-result');
    const start = field.selectionStart ?? field.value.length;
    const end = field.selectionEnd ?? start;
    field.setRangeText(text, start, end, 'end');
    field.focus();
    dirty = true;
    refreshPreview();
  }

  async function refreshPreview() {
    const text = $('ed-result').value;
    const number = ++previewCounter;
    if (!text.includes('{')) {
      $('preview').textContent = text;
      return;
    }
    const answer = await call('preview', { tpl: text });
    if (answer && number === previewCounter && answer.ok === true && typeof answer.text === 'string') {
      $('preview').textContent = answer.text;
    }
  }

  function editorTrigger() {
    return $('ed-trigger').value.replaceAll(SPACE_MARK, ' ').replace(/^ +/, '');
  }

  const goneMessage = (trigger) =>
    '"' + withMarks(trigger) + '" is no longer in your list: it was changed or removed elsewhere.';

  async function save() {
    if (!state) return;
    const trigger = editorTrigger();
    const result = $('ed-result').value;
    if (!trigger.trim()) {
      toast('Fill in "What you type".', true);
      $('ed-trigger').focus();
      return;
    }
    if (!result.trim()) {
      toast('Fill in "What you get".', true);
      $('ed-result').focus();
      return;
    }
    const list = (state.replacements || []).map((e) => ({ t: e.t, r: e.r }));
    // The list's version goes with it: a list changed meanwhile is not saved over.
    const version = state.replacementsVersion;
    let at = -1;
    if (!newEntry && selectedTrigger !== null) {
      at = indexOfTrigger(list, selectedTrigger);
      if (at < 0) {
        // Keep the text and let a second Save add it, rather than overwrite
        // whatever now stands where the entry used to be.
        toast(goneMessage(selectedTrigger) + ' Press Save again to add it as a new one.', true);
        newEntry = true;
        dirty = true;
        selectedTrigger = null;
        $('ed-delete').disabled = true;
        drawReplacementList();
        return;
      }
    }
    const wanted = lower(trigger);
    if (list.some((e, i) => i !== at && lower(e.t) === wanted)) {
      toast('"' + withMarks(trigger) + '" is already in your list. Pick it on the left to change it.', true);
      return;
    }
    if (at < 0) list.push({ t: trigger, r: result });
    else list[at] = { t: trigger, r: result };
    const answer = await callFrom($('ed-save'), 'replacements', { list, version });
    if (!answer) return;
    if (answer.ok) {
      newEntry = false;
      dirty = false;
      const saved = indexOfTrigger(state.replacements || [], trigger);
      selectedTrigger = saved >= 0 ? state.replacements[saved].t : null;
      drawReplacementList();
      drawEditor();
    } else {
      drawReplacementList();
    }
  }

  async function remove() {
    if (!state || newEntry || selectedTrigger === null) return;
    const list = (state.replacements || []).map((e) => ({ t: e.t, r: e.r }));
    const version = state.replacementsVersion;
    const at = indexOfTrigger(list, selectedTrigger);
    if (at < 0) {
      toast(goneMessage(selectedTrigger), true);
      dirty = false;
      selectedTrigger = null;
      drawReplacementList();
      drawEditor();
      return;
    }
    list.splice(at, 1);
    const answer = await callFrom($('ed-delete'), 'replacements', { list, version });
    if (!answer) return;
    if (answer.ok) {
      dirty = false;
      const now = state.replacements || [];
      selectedTrigger = now.length ? now[Math.min(at, now.length - 1)].t : null;
      drawReplacementList();
      drawEditor();
    } else {
      // A list changed meanwhile is shown as it is now.
      drawReplacementList();
      if (!dirty) drawEditor();
    }
    $('ed-delete').disabled = newEntry || selectedTrigger === null;
  }

  // ---- Wiring ----

  function showSection(name) {
    for (const section of document.querySelectorAll('.section')) {
      section.hidden = section.dataset.section !== name;
    }
    for (const item of document.querySelectorAll('.nav-item')) {
      item.classList.toggle('current', item.dataset.section === name);
      item.setAttribute('aria-current', item.dataset.section === name ? 'page' : 'false');
    }
    $('main').scrollTop = 0;
  }

  function onSetting(id, name, valueOf, after) {
    const control = $(id);
    control.addEventListener('change', async () => {
      await callFrom(control, 'set', { key: name, value: valueOf(control) });
      drawAll();
      if (after) after();
    });
  }

  async function addWord() {
    const field = $('wl-word');
    const word = field.value.trim();
    if (!word) return;
    const answer = await callFrom($('wl-add'), 'whitelist/add', { word });
    if (answer && answer.ok) field.value = '';
    drawAll();
  }

  async function addApp() {
    const field = $('app-name');
    const name = field.value.trim();
    if (!name || !state) return;
    const apps = [...(state.excluded || []), name];
    const answer = await callFrom($('app-add'), 'excluded', { apps, version: state.excludedVersion });
    if (answer && answer.ok) field.value = '';
    drawAll();
  }

  function onReturn(id, action) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !event.isComposing) {
        event.preventDefault();
        action();
      }
    });
  }

  function wire() {
    for (const item of document.querySelectorAll('.nav-item')) {
      item.addEventListener('click', () => showSection(item.dataset.section));
    }

    const checked = (c) => c.checked;
    const chosen = (c) => c.value;
    onSetting('sw-enabled', 'enabled', checked);
    onSetting('sel-variant', 'englishVariant', chosen);
    onSetting('sw-convert', 'convertSpelling', checked);
    onSetting('sel-undo', 'undoKey', chosen);
    onSetting('sel-minlength', 'minLength', (c) => parseInt(c.value, 10));
    onSetting('sw-sound', 'sound', checked);
    onSetting('sel-date', 'dateFormat', chosen, refreshPreview);
    onSetting('sel-time', 'timeFormat', chosen, refreshPreview);
    onSetting('sel-linebreak', 'lineBreakKey', chosen);
    onSetting('sw-login', 'login', checked);
    onSetting('sw-openwindow', 'openWindowAtStart', checked);

    for (const button of document.querySelectorAll('[data-action]')) {
      button.addEventListener('click', async () => {
        await callFrom(button, 'do', { what: button.dataset.action });
        drawAll();
      });
    }

    // Choosing or stopping sync leaves a replacement being written alone.
    $('sync-button').addEventListener('click', async () => {
      if (!state) return;
      const what = state.settings.syncFolder ? 'stopSync' : 'chooseSync';
      await callFrom($('sync-button'), 'do', { what });
      drawAll();
    });

    $('wl-add').addEventListener('click', addWord);
    onReturn('wl-word', addWord);
    $('wl-search').addEventListener('input', () => state && drawWhitelist());
    $('app-add').addEventListener('click', addApp);
    onReturn('app-name', addApp);

    $('repl-search').addEventListener('input', () => state && drawReplacementList());
    $('repl-new').addEventListener('click', startNew);
    $('ed-trigger').addEventListener('input', onTriggerInput);
    $('ed-result').addEventListener('input', () => {
      dirty = true;
      refreshPreview();
    });
    for (const button of document.querySelectorAll('[data-insert]')) {
      button.addEventListener('click', () => insertLivePart(button.dataset.insert));
    }
    $('ed-save').addEventListener('click', save);
    $('ed-delete').addEventListener('click', remove);
  }

  async function start() {
    wire();
    showSection('home');
    const answer = await call('state');
    if (answer && state) {
      drawAll();
    } else {
      $('unreachable').hidden = false;
    }
    setInterval(poll, POLL_MS);
  }

  start();
})();
