// Start-up order, the three back-end events and the toast.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, product, news, SERVICE_URL } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

test('start-up subscribes first, then reads its state in order and loads the catalogue before the news', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: { value: [product('alpha')] },
      RefreshAuthToken: { defer: true },
    },
  });
  const order = (await ui.calls()).map((c) => c.method);
  assert.deepEqual(order, [
    'on:install:progress', 'on:updates:available', 'on:news:refresh',
    'GetServerURL', 'GetSettings', 'GetChannelPrefs', 'GetAuthState', 'RefreshAuthToken',
    'GetCatalog', 'GetNews',
  ]);
  // The token refresh is not waited for: the catalogue came while it was pending.
  assert.equal(await ui.pendingCount('RefreshAuthToken'), 1);
  assert.equal(await ui.ctl('c.serverUrl'), SERVICE_URL);
  // Scripts, styles and fonts all come from the page's own origin.
  const foreign = ui.requests.filter((u) => !u.startsWith(s.server.url) && !u.startsWith('data:'));
  assert.deepEqual(foreign, []);
  assert.ok(ui.requests.some((u) => u.endsWith('/lib/fonts/bootstrap-icons.woff2')), 'icon font loaded from lib/fonts');
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

test('the token refresh replaces the stored sign-in when it arrives', async () => {
  const ui = await s.open({
    answers: {
      GetAuthState: { value: { logged_in: true, email: 'ann@example.com' } },
      RefreshAuthToken: { defer: true },
    },
  });
  assert.equal(await ui.text('.nav-email'), 'ann@example.com');
  await ui.settle('RefreshAuthToken', { value: { logged_in: false, email: '' } });
  assert.equal(await ui.visible('.nav-email'), false);
  await ui.close();
});

test('failing start-up calls leave their fields at the initial values and start-up goes on', async () => {
  const ui = await s.open({
    answers: {
      GetServerURL: { error: 'boom' },
      GetSettings: { error: 'loading state: bad' },
      GetChannelPrefs: { error: 'x' },
      RefreshAuthToken: { error: 'x' },
      GetCatalog: { value: [product('alpha')] },
    },
  });
  assert.equal(await ui.ctl('c.serverUrl'), '');
  assert.deepEqual(await ui.ctl('c.settings'), { news_always_panel: false, notify_updates: true, highlight_updates: false });
  assert.deepEqual(await ui.texts('.product-name'), ['Alpha']);
  // Without the persistent panel only the unread count is fetched: nothing is marked seen.
  assert.equal((await ui.calls('MarkNewsSeen')).length, 0);
  assert.equal(await ui.visible('#tab-news'), true);
  await ui.close();
});

test('with the persistent panel on, start-up loads the news list into it', async () => {
  const ui = await s.open({
    answers: {
      GetSettings: { value: { news_always_panel: true, notify_updates: true, highlight_updates: false } },
      GetNews: { value: [news(1, { notify: true, is_new: true })] },
    },
  });
  await ui.waitCalls('MarkNewsSeen');
  await ui.flush();
  assert.equal(await ui.visible('#tab-news'), false);
  assert.equal(await ui.visible('.news-side'), true);
  assert.deepEqual(await ui.texts('.news-side .news-title'), ['News item 1']);
  await ui.close();
});

test('updates:available refreshes the list every time and toasts only when the count climbs (3, 2, 3, 4, 0, 1)', async () => {
  const ui = await s.open({ answers: { GetCatalog: { value: [product('alpha')] } } });
  await ui.clearCalls();
  const toasts = [];
  for (const n of [3, 2, 3, 4, 0, 1]) {
    await ui.page.evaluate(() => { window.Alpine.$data(document.body).toast.show = false; });
    await ui.answer('GetCatalog', { value: [product('alpha'), product('p' + n)] });
    await ui.emit('updates:available', n);
    assert.ok((await ui.texts('.product-name')).includes('P' + n), `list refreshed for ${n}`);
    if (await ui.visible('.app-toast')) toasts.push(await ui.toastText());
  }
  assert.deepEqual(toasts, ['3 updates available!', '4 updates available!', '1 update available!']);
  assert.equal((await ui.calls('GetCatalog')).length, 6);
  // A silent refresh shows no spinner and leaves the load generation alone.
  assert.equal(await ui.ctl('c._loadGen'), 1);
  await ui.close();
});

test('a failing silent refresh keeps the list and still toasts', async () => {
  const ui = await s.open({ answers: { GetCatalog: { value: [product('alpha')] } } });
  await ui.answer('GetCatalog', { error: 'fetching catalog: down' });
  await ui.emit('updates:available', 2);
  assert.deepEqual(await ui.texts('.product-name'), ['Alpha']);
  assert.equal(await ui.visible('.error-block'), false);
  assert.equal(await ui.toastText(), '2 updates available!');
  await ui.close();
});

test('install:progress done clears the running mark and reloads the catalogue even with the dialog closed', async () => {
  const ui = await s.open({ answers: { GetCatalog: { value: [product('alpha')] }, Install: { defer: true } } });
  await ui.page.click('.action-btn');
  await ui.flush();
  assert.equal(await ui.text('.action-btn'), 'Installing...');
  await ui.page.keyboard.press('Escape');
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  await ui.clearCalls();
  await ui.answer('GetCatalog', { value: [product('alpha', { installed_version: '1.0.0', status: 'up_to_date' })] });
  await ui.emit('install:progress', { product_id: 'alpha', phase: 'done', downloaded: 0, total: 0 });
  assert.equal(await ui.ctl('c.installing'), null);
  assert.equal((await ui.calls('GetCatalog')).length, 1);
  assert.equal(await ui.text('.action-btn'), 'Up to date');
  await ui.close();
});

test('install:progress cancelled closes the dialog and resets it; an error event clears the running mark', async () => {
  const ui = await s.open({ answers: { GetCatalog: { value: [product('alpha')] }, Install: { defer: true } } });
  await ui.page.click('.action-btn');
  await ui.page.locator('#installModal').waitFor({ state: 'visible' });
  await ui.emit('install:progress', { product_id: 'alpha', phase: 'cancelled', downloaded: 0, total: 0 });
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  assert.deepEqual(await ui.ctl('c.installProgress'), { phase: '', downloaded: 0, total: 0, error: '' });
  assert.equal(await ui.ctl('c.installing'), null);

  await ui.page.click('.action-btn');
  await ui.emit('install:progress', { product_id: 'alpha', phase: 'error', downloaded: 0, total: 0, error: 'download failed: 404' });
  assert.equal(await ui.ctl('c.installing'), null);
  assert.equal(await ui.text('.install-title'), 'Installation Failed');
  await ui.close();
});

test('news:refresh updates the count only (panel off) or reloads the list (panel on)', async () => {
  const ui = await s.open({ answers: { GetNews: { value: [] } } });
  await ui.answer('GetNews', { value: [news(1, { notify: true, is_new: true }), news(2, { notify: true, is_new: true })] });
  await ui.emit('news:refresh');
  assert.equal(await ui.text('.news-tab-badge'), '2');
  assert.deepEqual(await ui.ctl('c.newsItems'), []);
  assert.equal((await ui.calls('MarkNewsSeen')).length, 0);

  await ui.run('(c.settings.news_always_panel = true, null)');
  await ui.emit('news:refresh');
  await ui.waitCalls('MarkNewsSeen');
  await ui.flush();
  assert.equal((await ui.texts('.news-side .news-item')).length, 2);
  await ui.close();
});

test('a second toast replaces the first at once and stays three seconds from its own start', async () => {
  const ui = await s.open({}, { beforeLoad: (page) => page.clock.install() });
  await ui.run('c.showToast("first", "success")');
  assert.equal(await ui.toastText(), 'first');
  assert.match(await ui.page.locator('.app-toast').getAttribute('class'), /text-bg-success/);
  await ui.page.clock.runFor(2000);
  await ui.run('c.showToast("second", "error")');
  assert.equal(await ui.toastText(), 'second');
  assert.match(await ui.page.locator('.app-toast').getAttribute('class'), /text-bg-danger/);
  assert.equal(await ui.page.locator('.app-toast .bi-x-circle').count(), 1);
  await ui.page.clock.runFor(2000);
  await ui.flush();
  assert.equal(await ui.visible('.app-toast'), true, 'still shown 2 s after the second toast');
  await ui.page.clock.runFor(1100);
  await ui.flush();
  assert.equal(await ui.visible('.app-toast'), false);
  await ui.close();
});

test('Escape with nothing open changes nothing', async () => {
  const ui = await s.open({ answers: { GetCatalog: { value: [product('alpha')] } } });
  const before = await ui.ctl('({ view: c.view, fs: c.fullscreenItem, n: c.products.length })');
  await ui.page.keyboard.press('Escape');
  await ui.flush();
  assert.deepEqual(await ui.ctl('({ view: c.view, fs: c.fullscreenItem, n: c.products.length })'), before);
  assert.equal(await ui.visible('#news-fullscreen'), false);
  await ui.close();
});
