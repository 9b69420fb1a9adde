// The install progress dialog through all its states, and the byte and
// percentage formatting it shows.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, product } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

const progress = (ui, phase, downloaded = 0, total = 0, error) =>
  ui.emit('install:progress', { product_id: 'tool', phase, downloaded, total, ...(error ? { error } : {}) });

async function dialog(ui) {
  return {
    title: await ui.text('.install-title'),
    determinate: await ui.page.locator('#installModal .determinate').count() === 1,
    indeterminate: await ui.page.locator('#installModal .indeterminate').count() === 1,
    cancel: await ui.visible('.install-cancel'),
    close: await ui.visible('.install-close'),
    error: (await ui.visible('.install-error')) ? await ui.text('.install-error') : null,
  };
}

async function openInstall(answers = {}) {
  const ui = await s.open({
    answers: { GetCatalog: { value: [product('tool', { installer_args: ['/quiet'] })] }, Install: { defer: true }, ...answers },
  });
  await ui.page.click('.action-btn');
  await ui.page.locator('#installModal').waitFor({ state: 'visible' });
  await ui.waitPending('Install');
  return ui;
}

test('formatBytes', async () => {
  const ui = await s.open({});
  const cases = [
    [0, ''], [null, ''], [undefined, ''],
    [512, '0.5 KB'], [1000, '1.0 KB'], [256, '0.3 KB'], [1024, '1.0 KB'],
    [524288, '512.0 KB'], [1048575, '1024.0 KB'], [1048576, '1.0 MB'],
    [2097152, '2.0 MB'], [1572864, '1.5 MB'], [5368709120, '5120.0 MB'],
  ];
  const got = await ui.page.evaluate((cs) => cs.map(([n]) => window.Alpine.$data(document.body).formatBytes(n)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
  await ui.close();
});

test('downloadPercent', async () => {
  const ui = await s.open({});
  const cases = [
    [0, 0, 0], [100, 0, 0], [0, 2097152, 0], [524288, 2097152, 25],
    [1, 8, 13], [1, 3, 33], [2, 3, 67], [199, 200, 100], [2097152, 2097152, 100], [1, 200, 1],
  ];
  const got = await ui.page.evaluate((cs) => cs.map(([d, t]) => {
    const c = window.Alpine.$data(document.body);
    c.installProgress = { phase: 'downloading', downloaded: d, total: t, error: '' };
    return c.downloadPercent();
  }), cases);
  assert.deepEqual(got, cases.map(([, , want]) => want));
  await ui.close();
});

test('downloading without a size, with a size, installing, done; Close rests the dialog', async () => {
  const ui = await openInstall();
  const args = (await ui.calls('Install'))[0].args;
  assert.deepEqual(args, ['tool', 'Tool', '1.0.0', 'https://downloads.example/tool.exe', ['/quiet']]);
  assert.equal(await ui.text('.action-btn'), 'Installing...');
  assert.deepEqual(await dialog(ui), { title: 'Downloading...', determinate: false, indeterminate: true, cancel: true, close: false, error: null });
  await ui.screenshot('install-downloading-indeterminate');

  await progress(ui, 'downloading', 4096, -1);
  assert.deepEqual(await dialog(ui), { title: 'Downloading...', determinate: false, indeterminate: true, cancel: true, close: false, error: null });

  await progress(ui, 'downloading', 0, 2097152);
  assert.equal(await ui.text('#installModal .progress-bar'), '0%');
  assert.equal(await ui.page.locator('.byte-counts').textContent(), ' / 2.0 MB');
  await progress(ui, 'downloading', 524288, 2097152);
  assert.deepEqual(await dialog(ui), { title: 'Downloading...', determinate: true, indeterminate: false, cancel: true, close: false, error: null });
  assert.equal(await ui.text('#installModal .progress-bar'), '25%');
  assert.equal(await ui.text('.byte-counts'), '512.0 KB / 2.0 MB');
  assert.equal(await ui.page.evaluate(() => document.querySelector('#installModal .progress-bar').style.width), '25%');
  assert.equal(await ui.page.evaluate(() => document.querySelector('#installModal .progress').getBoundingClientRect().height), 20);
  await ui.screenshot('install-in-progress');

  await progress(ui, 'installing');
  assert.deepEqual(await dialog(ui), { title: 'Installing...', determinate: false, indeterminate: true, cancel: false, close: false, error: null });

  await ui.answer('GetCatalog', { value: [product('tool', { installed_version: '1.0.0', status: 'up_to_date' })] });
  await progress(ui, 'done');
  await ui.settle('Install', { value: null });
  assert.deepEqual(await dialog(ui), { title: 'Complete', determinate: false, indeterminate: false, cancel: false, close: true, error: null });
  assert.equal(await ui.text('.install-done'), 'Installation completed successfully.');
  assert.equal(await ui.text('.action-btn'), 'Up to date');

  await ui.page.click('.install-close');
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  assert.deepEqual(await ui.ctl('c.installProgress'), { phase: '', downloaded: 0, total: 0, error: '' });
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

test('any other phase is "Working..."', async () => {
  const ui = await s.open({});
  assert.deepEqual(await ui.ctl('["downloading", "installing", "", "verifying"].map((p) => c.phaseLabel(p))'),
    ['Downloading...', 'Installing...', 'Working...', 'Working...']);
  await ui.close();
});

test('Cancel asks the back end; the cancelled outcome closes the dialog silently, whichever arrives first', async () => {
  // Event first, then the rejection.
  let ui = await openInstall({ CancelInstall: { value: null } });
  await progress(ui, 'downloading', 1024, 4096);
  await ui.page.click('.install-cancel');
  await ui.waitCalls('CancelInstall');
  await progress(ui, 'cancelled');
  await ui.settle('Install', { error: 'download failed: download cancelled' });
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  assert.equal(await ui.text('.action-btn'), 'Install');
  assert.equal(await ui.page.isEnabled('.action-btn'), true);
  assert.equal(await ui.visible('.app-toast'), false);
  assert.equal(await ui.ctl('c.installProgress.error'), '');
  await ui.close();

  // The rejection alone.
  ui = await openInstall();
  await ui.page.click('.install-cancel');
  await ui.settle('Install', { error: 'download failed: download cancelled' });
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  assert.equal(await ui.ctl('c.installing'), null);
  assert.equal(await ui.text('.action-btn'), 'Install');
  await ui.close();
});

test('failure by event, and failure known only from the rejection', async () => {
  let ui = await openInstall();
  await progress(ui, 'error', 0, 0, 'verifying publisher: signature not trusted');
  assert.deepEqual(await dialog(ui), {
    title: 'Installation Failed', determinate: false, indeterminate: false, cancel: false, close: true,
    error: 'verifying publisher: signature not trusted',
  });
  // The rejection's text replaces the event's.
  await ui.settle('Install', { error: 'install failed: verifying publisher: signature not trusted (rejected)' });
  assert.equal(await ui.text('.install-error'), 'install failed: verifying publisher: signature not trusted (rejected)');
  await ui.close();

  ui = await openInstall();
  await progress(ui, 'installing');
  await ui.settle('Install', { error: 'recording install: saving state: disk full' });
  assert.deepEqual(await dialog(ui), {
    title: 'Installation Failed', determinate: false, indeterminate: false, cancel: false, close: true,
    error: 'recording install: saving state: disk full',
  });
  assert.equal(await ui.ctl('c.installing'), null);
  assert.equal(await ui.text('.action-btn'), 'Install');
  await ui.screenshot('install-failed');
  // A following install starts afresh.
  await ui.page.click('.install-close');
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  await ui.page.click('.action-btn');
  await ui.page.locator('#installModal').waitFor({ state: 'visible' });
  assert.equal((await dialog(ui)).title, 'Downloading...');
  await ui.close();

  // A rejection without text is still a failure.
  ui = await openInstall();
  await ui.settle('Install', { error: '' });
  assert.equal((await dialog(ui)).title, 'Installation Failed');
  await ui.close();
});

test('the backdrop does not close the dialog; Escape hides it while the install goes on', async () => {
  const ui = await openInstall();
  await ui.page.mouse.click(5, 400);
  await ui.flush();
  assert.equal(await ui.visible('#installModal'), true);
  assert.equal(await ui.page.locator('#installModal .btn-close').count(), 0);
  await ui.page.keyboard.press('Escape');
  await ui.page.locator('#installModal').waitFor({ state: 'hidden' });
  await progress(ui, 'downloading', 10, 100);
  assert.equal(await ui.ctl('c.installProgress.downloaded'), 10);
  assert.equal(await ui.text('.action-btn'), 'Installing...');
  await ui.close();
});
