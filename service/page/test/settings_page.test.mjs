// The settings page as a person uses it: the real quillmend on the simulated
// desktop, its page in Debian's chromium, and the files the program writes.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { App, launchBrowser, outDir, waitFor } from './harness.mjs';

const SPACE = '˽';

// 601 distinct words of letters only: aaa, aab, ...
const manyWords = Array.from({ length: 601 }, (_, i) => {
  const letters = [i / 676, (i / 26) % 26, i % 26].map((n) => String.fromCharCode(97 + Math.floor(n)));
  return 'wl' + letters.join('');
});

let app;
let browser;
let page;
const dialogs = [];

const nav = (name) => page.locator('nav').getByRole('button', { name, exact: true });
const toast = () => page.locator('#toast');
const trigger = () => page.getByLabel('What you type');
const result = () => page.getByLabel('What you get');
const entries = () => page.locator('#repl-list .repl-item');
const entry = (shown) => entries().filter({ has: page.locator('.repl-trigger', { hasText: shown }) });

async function show(section) {
  await nav(section).click();
  await waitFor(async () => (await nav(section).getAttribute('class')).includes('current'), section);
}

async function screenshot(name) {
  fs.mkdirSync(outDir, { recursive: true });
  // Each section is shown from its top, as its button shows it; a toast
  // left from the last step would cover it.
  await page.locator('#main').evaluate((main) => main.scrollTo(0, 0));
  await page.screenshot({ path: path.join(outDir, name + '.png'), style: '#toast { visibility: hidden; }' });
}

async function expectToast(text, { error = false } = {}) {
  await waitFor(async () => (await toast().isVisible()) && (await toast().textContent()) === text, `toast ${text}`);
  assert.equal((await toast().getAttribute('class')).includes('error'), error, `toast style of ${text}`);
}

async function replacementLines() {
  return app.lines('replacements.txt');
}

async function newEntry(typed, text) {
  await page.getByRole('button', { name: 'New', exact: true }).click();
  await trigger().pressSequentially(typed);
  await result().fill(text);
}

async function save() {
  const button = page.getByRole('button', { name: 'Save', exact: true });
  await button.click();
  // Off while the app answers, which may take a while when a file was just
  // edited: a toast after that is this save's, not one left from before.
  await waitFor(() => button.isEnabled(), 'the save to be answered');
}

before(async () => {
  app = await App.start({
    seed: {
      'whitelist.txt': manyWords.join('\n') + '\n',
      // Values the page offers no choice for, as a hand edit could leave them.
      'settings.json': JSON.stringify({ minLength: 8, dateFormat: 'YYYY.MM.DD' }),
    },
  });
  // The program's window takes the focus at start; a first line typed puts
  // the text editor back in front long before the fix the tests look for.
  app.typeLine('');
  browser = await launchBrowser();
  page = await browser.newPage({ viewport: { width: 900, height: 640 } });
  page.on('dialog', async (d) => {
    dialogs.push(d.message());
    await d.dismiss();
  });
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

describe('the key', () => {
  test('without the key, or with another, the page is not available', async () => {
    const bare = app.url.replace(/\?k=.*/, '');
    for (const url of [bare, app.url.replace(/k=[0-9a-f]+/, 'k=0123456789abcdef0123456789abcdef')]) {
      const response = await page.goto(url);
      assert.equal(response.status(), 403);
      assert.equal((await page.locator('body').textContent()).trim(), 'not available');
    }
  });

  test('with the key the page draws the state, Home first', async () => {
    await page.goto(app.url);
    assert.equal(await page.title(), 'Quillmend');
    await waitFor(async () => (await page.locator('#version-line').textContent()) === 'Version 0.8.8', 'version');
    assert.ok(await page.locator('#sec-home').isVisible());
    assert.ok(await page.getByRole('switch', { name: 'Fix my typing' }).isChecked());
  });

  test('when the first state cannot be had the page says so and draws on a later poll', async () => {
    const other = await browser.newPage({ viewport: { width: 900, height: 640 } });
    let refuse = true;
    await other.route('**/api/state', (route) => (refuse ? route.abort() : route.continue()));
    await other.goto(app.url);
    await waitFor(() => other.locator('#unreachable').isVisible(), 'the not-connected banner');
    assert.equal(
      await other.locator('#toast').textContent(),
      'The app is not answering. Open the window again from the menu-bar icon.',
    );
    refuse = false;
    await waitFor(async () => (await other.locator('#version-line').textContent()) === 'Version 0.8.8', 'a drawn page');
    assert.equal(await other.locator('#unreachable').isVisible(), false);
    await other.close();
  });
});

describe('settings', () => {
  test('a stored length of 8 selects no choice; a date pattern set elsewhere is offered as itself', async () => {
    await show('Settings');
    const minLength = page.getByLabel('Leave short words alone', { exact: true });
    assert.equal(await minLength.evaluate((select) => select.selectedIndex), -1);
    assert.deepEqual(await minLength.locator('option').allTextContents(), [3, 4, 5, 6, 7].map((n) => `${n} letters`));
    const date = page.getByLabel('Date for {date}', { exact: true });
    assert.equal(await date.inputValue(), 'YYYY.MM.DD');
    assert.equal(await date.locator('option:checked').textContent(), 'YYYY.MM.DD');
    assert.equal(await date.locator('option').count(), 9);
    assert.match(await date.locator('option').first().textContent(), / {3}\(D MMMM YYYY\)$/);
    // Help shows today's date in that pattern too.
    await waitFor(async () => /^\d{4}\.\d\d\.\d\d$/.test(await page.locator('#help-date').textContent()), 'the date in the stored pattern');
  });

  test('each setting reaches settings.json', async () => {
    await show('Settings');
    const cases = [
      ['Undo key', 'none', 'undoKey', 'none'],
      ['Leave short words alone', '3', 'minLength', 3],
      ['Date for {date}', 'YYYY-MM-DD', 'dateFormat', 'YYYY-MM-DD'],
      ['Time for {time}', 'HH:mm', 'timeFormat', 'HH:mm'],
      ['A line break is typed as', 'return', 'lineBreakKey', 'return'],
    ];
    for (const [label, value, key, stored] of cases) {
      await page.getByLabel(label, { exact: true }).selectOption(value);
      await waitFor(() => app.settings()[key] === stored, `${key} = ${stored}`);
      assert.equal(await page.getByLabel(label, { exact: true }).inputValue(), value);
    }
    for (const [label, key] of [
      ['Play a sound on each fix', 'sound'],
      ['Show this window when the app starts', 'openWindowAtStart'],
    ]) {
      await page.getByRole('switch', { name: label }).click();
      await waitFor(() => app.settings()[key] === false, `${key} off`);
    }
    // The undo help follows the chosen key.
    await show('Home');
    assert.match(await page.locator('#undo-help').textContent(), /^No double tap \(Ctrl\+Option\+Z only\) right after a fix/);
    await page.getByRole('switch', { name: 'Fix my typing' }).click();
    await waitFor(() => app.settings().enabled === false, 'enabled off');
    await waitFor(async () => (await page.locator('#status-line').textContent()).includes('Paused'), 'paused status');
    await page.getByRole('switch', { name: 'Fix my typing' }).click();
    await waitFor(() => app.settings().enabled === true, 'enabled on');
  });

  test('the login item switch changes the login item, not settings.json', async () => {
    await show('Settings');
    const before = app.read('settings.json');
    const login = page.getByRole('switch', { name: 'Start when I log in' });
    await login.click();
    await waitFor(async () => (await login.isEnabled()) && (await login.isChecked()), 'login switch on after redraw');
    assert.equal(app.read('settings.json'), before);
    await screenshot('settings');
  });
});

describe('languages', () => {
  test('a ticked language is saved; the English card goes with English', async () => {
    await show('Languages');
    await page.getByLabel(/\(German\)/).check();
    await waitFor(() => app.settings().languages.includes('de'), 'de ticked');
    await page.getByLabel('My English').selectOption('en-US');
    await waitFor(() => app.settings().englishVariant === 'en-US', 'variant');
    await page.getByRole('switch', { name: 'Change other spellings to mine' }).click();
    await waitFor(() => app.settings().convertSpelling === false, 'convert off');
    await screenshot('languages');

    await page.getByLabel('English', { exact: true }).uncheck();
    await waitFor(() => !app.settings().languages.includes('en'), 'en unticked');
    await waitFor(async () => !(await page.locator('#card-english').isVisible()), 'English card hidden');
    await page.getByLabel('English', { exact: true }).check();
    await waitFor(() => page.locator('#card-english').isVisible(), 'English card back');
  });
});

describe('replacements', () => {
  test('spaces show as marks as they are typed; leading ones are dropped', async () => {
    await show('My Text Replacements');
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await trigger().pressSequentially('  ');
    assert.equal(await trigger().inputValue(), '');
    await trigger().pressSequentially('thanku');
    await trigger().press('ArrowLeft');
    await trigger().pressSequentially(' ');
    await trigger().pressSequentially('x');
    // The caret stayed where the space went in.
    assert.equal(await trigger().inputValue(), `thank${SPACE}xu`);
  });

  test('the editor checks what it can before sending', async () => {
    await page.getByRole('button', { name: 'New', exact: true }).click();
    await save();
    await expectToast('Fill in "What you type".', { error: true });
    await trigger().pressSequentially('omw');
    await result().fill('   ');
    await save();
    await expectToast('Fill in "What you get".', { error: true });
  });

  test('new entries are saved to replacements.txt; a trigger already there is refused', async () => {
    await result().fill('On my way!');
    await save();
    await expectToast('Saved.');
    await newEntry('thank u', 'Thank you');
    await save();
    await waitFor(async () => (await replacementLines()).includes(`thank${SPACE}u=Thank you`), 'thank u saved');
    assert.deepEqual(await replacementLines(), ['omw=On my way!', `thank${SPACE}u=Thank you`]);

    for (const [typed, shown] of [
      ['OMW', 'OMW'],
      ['Thank U', `Thank${SPACE}U`],
    ]) {
      await newEntry(typed, 'twice');
      await save();
      await expectToast(`"${shown}" is already in your list. Pick it on the left to change it.`, { error: true });
    }
    assert.deepEqual(await replacementLines(), ['omw=On my way!', `thank${SPACE}u=Thank you`]);
  });

  test('an entry is changed in place and the list shows it', async () => {
    await entry('omw').click();
    assert.equal(await result().inputValue(), 'On my way!');
    await result().fill('On my way, see you soon.');
    await save();
    await expectToast('Saved.');
    assert.deepEqual(await replacementLines(), ['omw=On my way, see you soon.', `thank${SPACE}u=Thank you`]);
    assert.equal(await entry('omw').getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('#repl-list .space-mark').first().textContent(), SPACE);
  });

  test('search finds a trigger with spaces written either way', async () => {
    for (const search of ['thank u', `thank${SPACE}u`, 'THANK YOU']) {
      await page.getByLabel('Search', { exact: true }).fill(search);
      assert.equal(await entries().count(), 1, search);
    }
    await page.getByLabel('Search', { exact: true }).fill('nothing like it');
    assert.equal(await page.locator('#repl-list').textContent(), 'Nothing matches.');
    await page.getByLabel('Search', { exact: true }).fill('');
  });

  test('a list of everyday entries, as the README shows it', async () => {
    await newEntry('sig', 'Best wishes,\nAnna\n{date}');
    await save();
    await expectToast('Saved.');
    await waitFor(async () => (await page.locator('#preview').textContent()).startsWith('Best wishes,\nAnna\n2'), 'the date in the preview');
    await screenshot('replacements');
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await waitFor(async () => !(await replacementLines()).some((l) => l.startsWith('sig=')), 'sig deleted');
  });

  test('the preview expands live parts through the app', async () => {
    await newEntry('sig', 'plain text');
    assert.equal(await page.locator('#preview').textContent(), 'plain text');
    await result().fill('Hi');
    await page.getByRole('button', { name: 'Put cursor here' }).click();
    await waitFor(async () => (await page.locator('#preview').textContent()) === 'Hi▮', 'preview Hi▮');
    assert.equal(await result().inputValue(), 'Hi{cursor}');
  });

  test('markup in a replacement is shown as text and runs nothing', async () => {
    const markup = '<img src=x onerror=alert(1)>';
    await newEntry('xss', markup);
    await save();
    await expectToast('Saved.');
    await waitFor(async () => (await entry('xss').textContent()).includes(markup), 'markup shown as text');
    assert.equal(await page.locator('#preview').textContent(), markup);
    assert.equal(await page.locator('img').count(), 0);
    assert.deepEqual(dialogs, []);
  });

  test('delete removes the entry and selects its neighbour', async () => {
    await entry('xss').click();
    await page.getByRole('button', { name: 'Delete', exact: true }).click();
    await waitFor(async () => !(await replacementLines()).some((l) => l.startsWith('xss=')), 'xss deleted');
    assert.deepEqual(await replacementLines(), ['omw=On my way, see you soon.', `thank${SPACE}u=Thank you`]);
    await waitFor(async () => (await trigger().inputValue()) === `thank${SPACE}u`, 'neighbour selected');
    assert.deepEqual(dialogs, []);
  });
});

describe('what the poll brings', () => {
  test('a fix typed on the desktop shows in the recent fixes', async () => {
    await show('Home');
    app.typeLine('I saw teh ');
    const row = page.locator('#recent tbody tr').first();
    await waitFor(() => row.isVisible(), 'a recent fix row');
    assert.deepEqual(await row.locator('td').allTextContents(), ['teh', '→', 'the', await row.locator('td').nth(3).textContent()]);
    assert.notEqual(await page.locator('#fix-count').textContent(), '0');
    await screenshot('home');
  });

  test('a hand edit shows while an unsaved edit stays, and Save changes the entry it was opened on', async () => {
    await show('My Text Replacements');
    await entry('thank').click();
    await result().fill('Thank you very much');
    // Put a new entry first, so every other entry moves down one place.
    const lines = app.read('replacements.txt').split('\r\n');
    const at = lines.findIndex((l) => l.startsWith('omw='));
    lines.splice(at, 0, 'brb=be right back');
    fs.writeFileSync(app.file('replacements.txt'), lines.join('\r\n'));

    await waitFor(() => entry('brb').isVisible(), 'the hand-made entry in the list');
    assert.equal(await result().inputValue(), 'Thank you very much');
    assert.equal(await trigger().inputValue(), `thank${SPACE}u`);
    await save();
    await expectToast('Saved.');
    assert.deepEqual(await replacementLines(), [
      'brb=be right back',
      'omw=On my way, see you soon.',
      `thank${SPACE}u=Thank you very much`,
    ]);
  });

  test('Save on an entry removed meanwhile says so and overwrites nothing', async () => {
    await entry('brb').click();
    await result().fill('back soon');
    const kept = app.read('replacements.txt').split('\r\n').filter((l) => !l.startsWith('brb='));
    fs.writeFileSync(app.file('replacements.txt'), kept.join('\r\n'));
    await waitFor(async () => (await entry('brb').count()) === 0, 'brb gone from the list');
    await save();
    await expectToast(
      '"brb" is no longer in your list: it was changed or removed elsewhere. Press Save again to add it as a new one.',
      { error: true },
    );
    assert.deepEqual(await replacementLines(), ['omw=On my way, see you soon.', `thank${SPACE}u=Thank you very much`]);
    assert.equal(await result().inputValue(), 'back soon');
    await save();
    await expectToast('Saved.');
    assert.deepEqual(await replacementLines(), [
      'omw=On my way, see you soon.',
      `thank${SPACE}u=Thank you very much`,
      'brb=back soon',
    ]);
  });
  test('a Save right after a hand edit saves nothing; the text stays and the list shows the edit', async () => {
    await newEntry('gtg', 'got to go');
    const before = app.read('replacements.txt');
    fs.writeFileSync(app.file('replacements.txt'), before + 'hand=by hand\r\n');
    await save();
    await expectToast(
      'My Text Replacements were changed elsewhere (by hand, on another computer or in another window) ' +
        'after this window last showed them, so nothing was saved. The list now shows them as they are: please try again.',
      { error: true },
    );
    assert.equal(app.read('replacements.txt'), before + 'hand=by hand\r\n');
    await waitFor(() => entry('hand').isVisible(), 'the hand edit in the list');
    assert.equal(await trigger().inputValue(), 'gtg');
    assert.equal(await result().inputValue(), 'got to go');
    await save();
    await expectToast('Saved.');
    const lines = await replacementLines();
    assert.deepEqual(lines.slice(-2), ['hand=by hand', 'gtg=got to go']);
  });

  test('the sync button leaves a replacement being written alone', async () => {
    await entry('omw').click();
    await result().fill('unsaved words');
    await show('Settings');
    const sync = page.getByRole('button', { name: 'Choose a folder…' });
    await sync.click();
    await waitFor(() => sync.isEnabled(), 'the sync call to return');
    await show('My Text Replacements');
    assert.equal(await result().inputValue(), 'unsaved words');
    assert.equal(await trigger().inputValue(), 'omw');
    await entry('omw').click();
    assert.equal(await result().inputValue(), 'On my way, see you soon.');
  });
});

describe('whitelist', () => {
  test('601 words show as 600 chips and one telling of the rest', async () => {
    await show('Whitelist');
    const words = page.locator('#wl-words .chip:not(.more)');
    await waitFor(async () => (await words.count()) === 600, '600 chips');
    assert.equal(await page.locator('#wl-words .chip.more').textContent(), 'and 1 more: search to find them');
    await screenshot('whitelist');
    await page.getByLabel('Search your words').fill('  WLAAB ');
    assert.deepEqual(await words.locator('.chip-text').allTextContents(), ['wlaab']);
    await page.getByLabel('Search your words').fill('nothing like it');
    assert.equal(await page.locator('#wl-words').textContent(), 'No word matches.');
    await page.getByLabel('Search your words').fill('');
  });

  test('words are added and removed, and whitelist.txt follows', async () => {
    const field = page.getByLabel('Add a word');
    await field.fill('  Brindlewood ');
    await field.press('Enter');
    await waitFor(() => app.lines('whitelist.txt').includes('brindlewood'), 'brindlewood saved');
    await waitFor(async () => (await field.inputValue()) === '', 'the field emptied');
    await field.fill('brindlewood');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await expectToast('"brindlewood" is already on the whitelist, or is not a single word.', { error: true });
    assert.equal(await field.inputValue(), 'brindlewood');

    await page.getByRole('button', { name: 'Remove brindlewood' }).click();
    await waitFor(() => !app.lines('whitelist.txt').includes('brindlewood'), 'brindlewood removed');
    assert.equal(app.lines('whitelist.txt').length, 601);
  });
});

describe('apps', () => {
  test('apps are added and removed, and excluded_apps.txt follows', async () => {
    await show('Apps');
    const field = page.getByLabel('App name, as it shows in the menu bar');
    await field.fill('Notes');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await waitFor(() => app.lines('excluded_apps.txt').includes('Notes'), 'Notes excluded');
    await waitFor(async () => (await field.inputValue()) === '', 'the field emptied');
    await waitFor(() => page.getByRole('button', { name: 'Remove Notes' }).isVisible(), 'Notes chip');
    await screenshot('apps');

    const before = app.lines('excluded_apps.txt').length;
    await page.getByRole('button', { name: 'Remove Notes' }).click();
    await waitFor(() => !app.lines('excluded_apps.txt').includes('Notes'), 'Notes removed');
    assert.equal(app.lines('excluded_apps.txt').length, before - 1);
  });

  test('a hand edit the page has not shown yet is kept, whatever the page saves', async () => {
    const changed =
      'The list of apps was changed elsewhere (by hand, from the menu or in another window) after this window ' +
      'last showed it, so nothing was saved. The list now shows it as it is: please try again.';
    const field = page.getByLabel('App name, as it shows in the menu bar');
    const add = page.getByRole('button', { name: 'Add', exact: true });
    const chipOf = (name) => page.getByRole('button', { name: 'Remove ' + name, exact: true });
    // Saved whole and renamed into place, as an editor does.
    const handEdit = (name) => {
      fs.writeFileSync(app.file('edit.tmp'), [...app.lines('excluded_apps.txt'), name].join('\n') + '\n');
      fs.renameSync(app.file('edit.tmp'), app.file('excluded_apps.txt'));
    };
    // The page's own polls held back: the two seconds between two of them.
    let hold = true;
    await page.route('**/api/state', (route) => (hold ? route.abort() : route.continue()));
    try {
      // Read by the program after the page last looked: refused, and the
      // page shows the list as it is now; the name stays in the field.
      handEdit('Hand Made');
      await waitFor(async () => (await app.state()).excluded.includes('Hand Made'), 'the program to read the edit');
      await field.fill('Zed');
      await add.click();
      await expectToast(changed, { error: true });
      assert.ok(!app.lines('excluded_apps.txt').includes('Zed'));
      await waitFor(() => chipOf('Hand Made').isVisible(), 'the hand-made entry shown');
      assert.equal(await field.inputValue(), 'Zed');
      await add.click();
      await waitFor(() => chipOf('Zed').isVisible(), 'Zed saved and shown');
      assert.deepEqual(app.lines('excluded_apps.txt').slice(-2), ['Hand Made', 'Zed']);

      // Landing just before a removal: the removal applies to the list as it
      // is, or is refused; the hand edit stays either way.
      await toast().evaluate((box) => (box.hidden = true));
      handEdit('Second Hand');
      await chipOf('Zed').click();
      await waitFor(() => chipOf('Second Hand').isVisible(), 'the second edit shown');
      if (app.lines('excluded_apps.txt').includes('Zed')) await expectToast(changed, { error: true });
      const kept = app.lines('excluded_apps.txt').filter((n) => n !== 'Zed');
      assert.deepEqual(kept.slice(-2), ['Hand Made', 'Second Hand']);
    } finally {
      hold = false;
      await page.unroute('**/api/state');
    }
  });

  test('an app name with markup is shown as that text', async () => {
    const markup = '<img src=x onerror=alert(2)>';
    const field = page.getByLabel('App name, as it shows in the menu bar');
    await field.fill(markup);
    await field.press('Enter');
    await waitFor(() => app.lines('excluded_apps.txt').includes(markup), 'the name saved');
    await waitFor(() => page.getByRole('button', { name: 'Remove ' + markup }).isVisible(), 'its chip');
    assert.equal(await page.locator('img').count(), 0);
    await page.getByRole('button', { name: 'Remove ' + markup }).click();
    await waitFor(() => !app.lines('excluded_apps.txt').includes(markup), 'the name removed');
    assert.deepEqual(dialogs, []);
  });
});

describe('help', () => {
  test('the help line names the app, its version and where to get help', async () => {
    await show('Help');
    assert.match(await page.locator('#help-line').textContent(), /^Quillmend 0\.8\.8 by Brindlewood\. Help: \S+/);
    assert.notEqual(await page.locator('#help-date').textContent(), '');
    await screenshot('help');
    assert.deepEqual(dialogs, []);
  });
});
