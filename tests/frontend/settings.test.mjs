// The Settings view: sign-in, sign-out and the three switches.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, product, news, SETTINGS, SERVICE_URL } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

async function openSettings(ui) {
  await ui.page.click('#tab-settings');
  await ui.page.locator('.settings-view').waitFor({ state: 'visible' });
  await ui.flush();
}

test('sign-in: empty fields do nothing; a failure shows the text and keeps the form; success signs in and reloads', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: { value: [product('alpha')] },
      Login: [{ error: 'login failed: invalid e-mail or password' }, { error: '' }, { defer: true }],
      GetNews: { value: [] },
    },
  });
  await openSettings(ui);
  assert.equal(await ui.ctl('c.view'), 'settings');
  await ui.screenshot('settings-signed-out');

  // Enter in the e-mail field with no password: nothing, no message.
  await ui.page.fill('.login-email', 'ann@example.com');
  await ui.page.press('.login-email', 'Enter');
  await ui.flush();
  assert.equal((await ui.calls('Login')).length, 0);
  assert.equal(await ui.visible('.login-error'), false);

  await ui.page.fill('.login-password', 'wrong');
  await ui.page.press('.login-password', 'Enter');
  await ui.page.locator('.login-error').waitFor({ state: 'visible' });
  assert.equal(await ui.text('.login-error'), 'login failed: invalid e-mail or password');
  assert.equal(await ui.page.inputValue('.login-email'), 'ann@example.com');
  assert.equal(await ui.page.inputValue('.login-password'), 'wrong');

  await ui.page.click('.sign-in');
  await ui.flush();
  assert.equal(await ui.text('.login-error'), 'Login failed');

  // The next attempt clears the error before trying and shows its progress.
  await ui.answer('GetAuthState', { value: { logged_in: true, email: 'ann@example.com' } });
  await ui.answer('GetNews', { value: [news(1, { notify: true, is_new: true })] });
  await ui.page.fill('.login-password', 's3cret');
  await ui.page.click('.sign-in');
  await ui.waitPending('Login');
  await ui.flush();
  assert.equal(await ui.visible('.login-error'), false);
  assert.equal(await ui.text('.sign-in'), 'Signing in...');
  assert.equal(await ui.page.isDisabled('.sign-in'), true);
  await ui.clearCalls();
  await ui.settle('Login', { value: null });
  await ui.page.locator('.account-email').waitFor();
  const after = (await ui.calls()).map((c) => c.method);
  assert.deepEqual(after, ['GetAuthState', 'GetCatalog', 'GetNews']);
  assert.equal(await ui.text('.account-email'), 'ann@example.com');
  assert.match(await ui.text('.signed-in'), /Signed in/);
  assert.equal(await ui.text('.nav-email'), 'ann@example.com');
  assert.deepEqual(await ui.ctl('c.loginForm'), { email: '', password: '' });
  assert.equal(await ui.text('.news-tab-badge'), '1');
  assert.equal(await ui.ctl('c.loginLoading'), false);
  await ui.screenshot('settings-signed-in');
  await ui.close();
});

test('sign-in with the persistent panel on reloads the news list', async () => {
  const ui = await s.open({
    answers: {
      GetSettings: { value: { ...SETTINGS, news_always_panel: true } },
      GetNews: [{ value: [] }, { value: [news(4, { title: 'Members only', min_role: 'dealer' })] }],
    },
  });
  await openSettings(ui);
  await ui.answer('GetAuthState', { value: { logged_in: true, email: 'd@example.com' } });
  await ui.page.fill('.login-email', 'd@example.com');
  await ui.page.fill('.login-password', 'pw');
  await ui.page.click('.sign-in');
  await ui.page.locator('.news-side .news-item').first().waitFor();
  assert.deepEqual(await ui.texts('.news-side .news-title'), ['Members only']);
  await ui.close();
});

test('sign-out: reloads the catalogue but not the news; a failure keeps the user signed in', async () => {
  const ui = await s.open({
    answers: {
      GetAuthState: { value: { logged_in: true, email: 'ann@example.com' } },
      RefreshAuthToken: { value: { logged_in: true, email: 'ann@example.com' } },
      Logout: [{ error: 'signing out: saving state: denied' }, { value: null }],
    },
  });
  await openSettings(ui);
  await ui.page.click('.sign-out');
  await ui.flush();
  assert.equal(await ui.toastText(), 'Logout failed');
  assert.equal(await ui.visible('.account-email'), true);
  await ui.clearCalls();
  await ui.page.click('.sign-out');
  await ui.page.locator('.login-email').waitFor();
  assert.deepEqual((await ui.calls()).map((c) => c.method), ['Logout', 'GetCatalog']);
  assert.equal(await ui.visible('.nav-email'), false);
  await ui.close();
});

test('account links and Register open the portal pages through the back end', async () => {
  const ui = await s.open({});
  await openSettings(ui);
  await ui.page.click('.portal-link');
  await ui.page.click('.forgot-link');
  await ui.page.click('.register');
  await ui.page.click('.nav-right button[title="Skelda"]');
  await ui.page.click('.nav-right button[title="Resource Centre"]');
  await ui.page.click('.nav-right button[title="Shop"]');
  await ui.flush();
  const opened = (await ui.calls('OpenURL')).map((c) => c.args[0]);
  assert.deepEqual(opened.slice(0, 2), [SERVICE_URL, `${SERVICE_URL}/forgot-password`]);
  assert.equal(opened[2], `${SERVICE_URL}/`);
  assert.match(opened[3], /^https:\/\//);
  assert.match(opened[4], /^https:\/\/.*\/collections$/);
  assert.equal((await ui.calls('OpenRegistration')).length, 1);
  assert.equal(await ui.page.getAttribute('nav.app-nav', 'data-drag-region'), '');
  assert.equal(await ui.page.getAttribute('.nav-right', 'data-no-drag'), '');
  await ui.close();
});

test('switches save the whole record at once; effects follow the switch even when the save fails', async () => {
  const stored = { ...SETTINGS, channel_prefs: { dual: 'beta' } };
  const ui = await s.open({
    answers: {
      GetSettings: [{ value: SETTINGS }, { value: stored }],
      GetCatalog: { value: [product('old', { installed_version: '1', status: 'update_available' })] },
      SaveSettings: [{ value: null }, { error: 'saving state: denied' }, { value: null }],
      GetNews: [{ value: [] }, { value: [news(1, { title: 'Fresh' })] }],
    },
  });
  await openSettings(ui);
  // The reopened record carries the stored channel preferences, which go back as received.
  await ui.page.click('#set-notify');
  await ui.flush();
  assert.deepEqual((await ui.calls('SaveSettings'))[0].args, [{ ...stored, notify_updates: false }]);
  assert.equal(await ui.visible('.app-toast'), false, 'no toast confirms a save');

  // Highlight changes the cards at once, even though this save fails.
  await ui.page.click('#set-highlight');
  await ui.flush();
  assert.equal(await ui.toastText(), 'Failed to save settings');
  assert.equal(await ui.page.isChecked('#set-highlight'), true);
  await ui.page.click('#tab-updates');
  assert.match(await ui.page.getAttribute('.product-card', 'class'), /has-update/);
  await ui.screenshot('catalog-highlight');

  // News panel on, with no news loaded: the list is loaded into the new panel.
  await openSettings(ui);
  await ui.answer('GetSettings', { value: { ...stored, highlight_updates: true } });
  await ui.page.click('#set-news-panel');
  await ui.page.locator('.news-side .news-item').first().waitFor();
  assert.deepEqual(await ui.texts('.news-side .news-title'), ['Fresh']);
  assert.equal(await ui.visible('#tab-news'), false);
  assert.equal((await ui.calls('SaveSettings'))[2].args[0].news_always_panel, true);
  // ...and off again: the panel goes, the tab returns.
  await ui.page.click('#set-news-panel');
  await ui.flush();
  assert.equal(await ui.visible('.news-side'), false);
  assert.equal(await ui.visible('#tab-news'), true);
  await ui.close();
});

test('the Settings tab reloads the record; a failure shows a toast and keeps the switches', async () => {
  const ui = await s.open({
    answers: { GetSettings: [{ value: { ...SETTINGS, highlight_updates: true } }, { error: 'x' }] },
  });
  await openSettings(ui);
  await ui.flush();
  assert.equal(await ui.toastText(), 'Failed to load settings');
  assert.equal(await ui.page.isChecked('#set-highlight'), true);
  assert.equal(await ui.page.isChecked('#set-notify'), true);
  assert.equal(await ui.page.isChecked('#set-news-panel'), false);
  await ui.close();
});
