// The Updates view: channel choice, cards, counts, loads and "Update All".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, product } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

const card = (id) => `.product-card[data-product-id="${id}"]`;

test('visibleProducts keeps order and shows the preferred channel of products offered on both', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: {
        value: [
          product('solo'),
          product('dual', { installed_version: '1.0.0', status: 'up_to_date' }),
          product('dual:beta', { installed_version: '1.0.0', status: 'update_available' }),
          product('betaonly:beta'),
          product('pref'),
          product('pref:beta'),
        ],
      },
      GetChannelPrefs: { value: { pref: 'beta' } },
      SetChannelPref: { error: 'saving state: disk full' },
    },
  });
  assert.deepEqual(await ui.ctl('c.visibleProducts.map((p) => p.id)'), ['solo', 'dual', 'betaonly:beta', 'pref:beta']);
  // The hidden beta update of "dual" is not counted.
  assert.equal(await ui.ctl('c.updateCount'), 0);
  assert.equal(await ui.text('.update-summary'), 'All products up to date');
  assert.equal(await ui.visible('#tab-updates .badge'), false);

  // Switches show only where both channels exist.
  assert.equal(await ui.visible(`${card('solo')} .channel-switch`), false);
  assert.equal(await ui.visible(`${card('betaonly:beta')} .channel-switch`), false);
  assert.equal(await ui.text(`${card('dual')} .channel-switch`), 'Stable');
  assert.equal(await ui.page.getAttribute(`${card('dual')} .channel-switch`, 'title'), 'Switch to beta channel');
  assert.equal(await ui.text(`${card('pref:beta')} .channel-switch`), 'Beta');
  assert.equal(await ui.page.getAttribute(`${card('pref:beta')} .channel-switch`, 'title'), 'Switch to stable channel');

  // A beta-only product: the beta badge and a usable copy-link button.
  assert.equal(await ui.text(`${card('betaonly:beta')} .channel-badge`), 'beta');
  assert.equal(await ui.page.isEnabled(`${card('betaonly:beta')} .copy-btn`), true);
  assert.match(await ui.page.getAttribute(`${card('solo')} .copy-btn`, 'class'), /invisible/);
  assert.equal(await ui.page.getAttribute(`${card('solo')} .copy-btn`, 'tabindex'), '-1');

  // The switch swaps the card at once, saves without waiting and ignores a failure.
  await ui.page.click(`${card('dual')} .channel-switch`);
  await ui.flush();
  assert.deepEqual(await ui.ctl('c.visibleProducts.map((p) => p.id)'), ['solo', 'dual:beta', 'betaonly:beta', 'pref:beta']);
  assert.deepEqual((await ui.calls('SetChannelPref')).map((c) => c.args), [['dual', 'beta']]);
  assert.equal(await ui.text(`${card('dual:beta')} .channel-switch`), 'Beta');
  assert.equal(await ui.ctl('c.updateCount'), 1);
  assert.equal(await ui.text('.update-summary'), '1 update available');
  assert.equal(await ui.text('#tab-updates .badge'), '1');
  await ui.page.click(`${card('pref:beta')} .channel-switch`);
  await ui.flush();
  assert.deepEqual((await ui.calls('SetChannelPref')).map((c) => c.args)[1], ['pref', 'stable']);
  assert.equal(await ui.visible(card('pref')), true);
  assert.equal(await ui.visible('.app-toast'), false, 'a failed preference save is not reported');
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

test('cards: installed and latest columns, date cell, action button and launch button states', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: {
        value: [
          product('fresh', { size_bytes: 0 }),
          product('current', { installed_version: '1.0.0', status: 'up_to_date', launch_exe_path: 'C:\\P\\current.exe' }),
          product('old', { installed_version: '0.9.0', status: 'update_available' }),
          product('castaro', { name: 'Vantelo', installed_version: '2.0.0', status: 'update_available', launch_exe_path: 'C:\\V\\v.exe' }),
          product('odd', { status: 'something_else' }),
        ],
      },
      Launch: [{ value: null }, { error: 'launch: file not found' }],
    },
  });
  // Not installed: "—", "Install", the launch place left empty.
  assert.equal(await ui.text(`${card('fresh')} .installed-none`), '\u2014');
  assert.equal(await ui.text(`${card('fresh')} .action-btn`), 'Install');
  assert.match(await ui.page.getAttribute(`${card('fresh')} .launch-btn`, 'class'), /invisible/);
  assert.equal(await ui.text(`${card('fresh')} .meta-date`), '2025-03-05', 'size 0 shows the date alone');
  assert.equal(await ui.text(`${card('old')} .meta-date`), '2025-03-05 \u00B7 5.0 MB');

  assert.equal(await ui.text(`${card('current')} .action-btn`), 'Up to date');
  assert.equal(await ui.page.isDisabled(`${card('current')} .action-btn`), true);
  assert.match(await ui.page.getAttribute(`${card('current')} .action-btn`, 'class'), /btn-outline-secondary/);
  assert.equal(await ui.text(`${card('old')} .action-btn`), 'Update');
  assert.equal(await ui.page.locator(`${card('old')} .action-btn .bi-arrow-up-circle`).count(), 1);
  assert.equal(await ui.text(`${card('odd')} .action-btn`), 'Install');

  // Installed without an executable: disabled, with its tooltip.
  assert.equal(await ui.page.isDisabled(`${card('old')} .launch-btn`), true);
  assert.equal(await ui.page.getAttribute(`${card('old')} .launch-btn`, 'title'), 'Launch path not found');
  assert.doesNotMatch(await ui.page.getAttribute(`${card('old')} .launch-btn`, 'class'), /invisible/);
  // The launcher's own entry never offers a launch.
  assert.match(await ui.page.getAttribute(`${card('castaro')} .launch-btn`, 'class'), /invisible/);
  assert.equal(await ui.page.isDisabled(`${card('castaro')} .launch-btn`), true);

  assert.equal(await ui.page.getAttribute(`${card('current')} .launch-btn`, 'title'), 'Launch');
  await ui.page.click(`${card('current')} .launch-btn`);
  await ui.flush();
  assert.deepEqual((await ui.calls('Launch')).map((c) => c.args), [['C:\\P\\current.exe']]);
  assert.equal(await ui.visible('.app-toast'), false);
  await ui.page.click(`${card('current')} .launch-btn`);
  await ui.flush();
  assert.equal(await ui.toastText(), 'Failed to launch: launch: file not found');
  await ui.close();
});

test('copy link writes the beta download address through the shell and reports either outcome', async () => {
  const ok = await s.open({ answers: { GetCatalog: { value: [product('tool:beta')] } } });
  await ok.page.click('.copy-btn');
  await ok.flush();
  assert.deepEqual(await ok.page.evaluate(() => window.__fake.clipboard), ['https://downloads.example/tool-beta.exe']);
  assert.equal(await ok.toastText(), 'Download link copied to clipboard');
  await ok.close();

  const bad = await s.open({ answers: { GetCatalog: { value: [product('tool:beta')] } }, clipboardError: 'clipboard busy' });
  await bad.page.click('.copy-btn');
  await bad.flush();
  assert.equal(await bad.toastText(), 'Failed to copy link: clipboard busy');
  assert.match(await bad.page.locator('.app-toast').getAttribute('class'), /text-bg-danger/);
  await bad.close();
});

test('loading, error with Retry, empty catalogue', async () => {
  const ui = await s.open({ answers: { GetCatalog: { defer: true } }, }, { waitReady: false });
  await ui.waitPending('GetCatalog');
  await ui.flush();
  assert.equal(await ui.visible('.loading-block'), true);
  assert.equal(await ui.text('.loading-block'), 'Checking for updates...');
  assert.equal(await ui.visible('.list-block'), false);
  await ui.settle('GetCatalog', { error: 'fetching catalog: manifest server returned 500' });
  assert.equal(await ui.visible('.loading-block'), false);
  assert.equal(await ui.text('.error-block .error-text'), 'fetching catalog: manifest server returned 500');
  assert.equal(await ui.visible('.list-block'), false);

  await ui.page.click('.error-block button');
  await ui.flush();
  assert.equal(await ui.visible('.error-block'), false);
  await ui.settle('GetCatalog', { error: '' });
  assert.equal(await ui.text('.error-block .error-text'), 'Failed to load catalog');

  await ui.page.click('.error-block button');
  await ui.settle('GetCatalog', { value: [] });
  assert.equal(await ui.visible('.empty-block'), true);
  assert.equal(await ui.text('.empty-block'), 'No products found in catalog.');
  assert.equal(await ui.text('.update-summary'), '');
  assert.equal(await ui.visible('.update-all'), false);
  await ui.close();
});

test('only the latest visible load counts: Refresh twice, first answer last', async () => {
  const ui = await s.open({ answers: { GetCatalog: { value: [product('initial')] } } });
  await ui.answer('GetCatalog', { defer: true });
  await ui.page.click('.refresh');
  await ui.waitPending('GetCatalog', 1);
  // The second click lands while the list is hidden behind the spinner.
  await ui.run('c.loadCatalog() && null');
  await ui.waitPending('GetCatalog', 2);
  await ui.settle('GetCatalog', { value: [product('second')] }, 1);
  assert.deepEqual(await ui.texts('.product-name'), ['Second']);
  await ui.settle('GetCatalog', { error: 'fetching catalog: late failure' }, 0);
  assert.deepEqual(await ui.texts('.product-name'), ['Second']);
  assert.equal(await ui.visible('.error-block'), false);
  assert.equal(await ui.ctl('c.loading'), false);

  // A stale success after a newer failure changes nothing either.
  await ui.run('c.loadCatalog() && null');
  await ui.run('c.loadCatalog() && null');
  await ui.waitPending('GetCatalog', 2);
  await ui.settle('GetCatalog', { error: 'fetching catalog: newest' }, 1);
  await ui.settle('GetCatalog', { value: [product('stale')] }, 0);
  assert.equal(await ui.text('.error-block .error-text'), 'fetching catalog: newest');
  assert.deepEqual(await ui.ctl('c.products.map((p) => p.id)'), ['second']);
  await ui.close();
});

test('Update All installs the updates taken at the click, one at a time, and stops at the first failure', async () => {
  const list = [
    product('a', { installed_version: '1', status: 'update_available', installer_args: ['/S'] }),
    product('b', { installed_version: '1', status: 'update_available' }),
    product('c', { installed_version: '1', status: 'update_available' }),
    product('d', { installed_version: '1.0.0', status: 'up_to_date' }),
  ];
  const ui = await s.open({ answers: { GetCatalog: { value: list }, Install: { defer: true } } });
  assert.equal(await ui.text('.update-summary'), '3 updates available');
  await ui.clearCalls();
  await ui.page.click('.update-all');
  await ui.waitPending('Install');
  assert.equal(await ui.visible('.update-all'), false, 'hidden while an install runs');

  // First: succeeds (done event, then the call resolves), the catalogue is reloaded.
  await ui.emit('install:progress', { product_id: 'a', phase: 'done', downloaded: 0, total: 0 });
  await ui.settle('Install', { value: null });
  await ui.waitPending('Install');
  // Second: the dialog is back in its downloading state, then fails.
  assert.equal(await ui.text('.install-title'), 'Downloading...');
  await ui.settle('Install', { error: 'installer failed: exit code 1603' });
  await ui.flush();
  const installs = (await ui.calls('Install')).map((c) => c.args);
  assert.deepEqual(installs, [
    ['a', 'A', '1.0.0', 'https://downloads.example/a.exe', ['/S']],
    ['b', 'B', '1.0.0', 'https://downloads.example/b.exe', []],
  ]);
  assert.ok((await ui.calls('GetCatalog')).length >= 2, 'reloaded after the first install');
  assert.equal(await ui.text('.install-title'), 'Installation Failed');
  assert.equal(await ui.text('.install-error'), 'installer failed: exit code 1603');
  await ui.page.waitForTimeout(200);
  assert.equal((await ui.calls('Install')).length, 2, 'the third is not attempted');
  await ui.close();
});

test('Update All goes on after a cancelled install', async () => {
  const list = [
    product('a', { installed_version: '1', status: 'update_available' }),
    product('b', { installed_version: '1', status: 'update_available' }),
  ];
  const ui = await s.open({ answers: { GetCatalog: { value: list }, Install: { defer: true } } });
  await ui.page.click('.update-all');
  await ui.waitPending('Install');
  await ui.page.click('.install-cancel');
  await ui.emit('install:progress', { product_id: 'a', phase: 'cancelled', downloaded: 0, total: 0 });
  await ui.settle('Install', { error: 'download failed: download cancelled' });
  await ui.waitPending('Install');
  assert.deepEqual((await ui.calls('Install')).map((c) => c.args[0]), ['a', 'b']);
  await ui.page.locator('#installModal').waitFor({ state: 'visible' });
  assert.equal(await ui.text('.install-title'), 'Downloading...');
  await ui.close();
});

test('the update highlight follows the setting and the status', async () => {
  const ui = await s.open({
    answers: {
      GetSettings: { value: { news_always_panel: false, notify_updates: true, highlight_updates: true } },
      GetCatalog: { value: [product('old', { installed_version: '1', status: 'update_available' }), product('new')] },
    },
  });
  assert.match(await ui.page.getAttribute(card('old'), 'class'), /has-update/);
  assert.doesNotMatch(await ui.page.getAttribute(card('new'), 'class'), /has-update/);
  const band = await ui.page.evaluate((sel) => {
    const st = getComputedStyle(document.querySelector(sel), '::before');
    return { anim: st.animationName, height: st.height, events: st.pointerEvents };
  }, card('old'));
  assert.deepEqual(band, { anim: 'update-wash', height: '76px', events: 'none' });
  await ui.run('(c.settings.highlight_updates = false, null)');
  assert.doesNotMatch(await ui.page.getAttribute(card('old'), 'class'), /has-update/);
  await ui.close();
});
