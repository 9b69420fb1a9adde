// The product details dialog: release history, its request guard and its
// action button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, product } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

const card = (id) => `.product-card[data-product-id="${id}"]`;

const history = [
  { version: '1.2.0', channel: 'stable', published_at: '2025-03-05T10:00:00Z', release_notes: '### Fixes\n\n- Faster start\n- Fewer crashes' },
  { version: '1.1.0', channel: 'stable', published_at: '2024-12-20T10:00:00Z', release_notes: 'Better icons.', known_issues: 'Slow on **old** disks.' },
  { version: '1.0.0', channel: 'stable', published_at: '2024-09-01T10:00:00Z' },
];

test('history shows as a timeline with Latest, Installed, dates, notes and known issues', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: {
        value: [
          product('tool', { name: 'Tool Pro', installed_version: '1.1.0', latest_version: '1.2.0', status: 'update_available' }),
          product('tool:beta', { installed_version: '1.1.0', status: 'update_available' }),
        ],
      },
      GetChannelPrefs: { value: { tool: 'stable' } },
      GetReleaseHistory: { value: history },
    },
  });
  await ui.run('c.openDetails(c.products[0])');
  await ui.page.locator('#detailModal').waitFor({ state: 'visible' });
  assert.deepEqual((await ui.calls('GetReleaseHistory')).map((c) => c.args), [['tool', 'stable']]);
  assert.equal(await ui.text('.detail-name'), 'Tool Pro');
  assert.equal(await ui.text('.detail-version'), '1.2.0');
  const entries = ui.page.locator('.release-entry');
  assert.equal(await entries.count(), 3);
  assert.deepEqual(await ui.texts('.release-version'), ['1.2.0', '1.1.0', '1.0.0']);
  // Local time, Australian English: day, short month, full year.
  const expected = await ui.page.evaluate((items) => items.map((h) =>
    new Date(h.published_at).toLocaleDateString('en-AU', { day: 'numeric', month: 'short', year: 'numeric' })), history);
  assert.deepEqual(await ui.texts('.release-date'), expected);
  assert.equal(await entries.nth(0).locator('.release-date').innerText(), '5 Mar 2025');
  // Latest on the first entry only; Installed and the green dot where the version matches.
  assert.equal(await entries.nth(0).locator('.badge.bg-primary').isVisible(), true);
  assert.equal(await entries.nth(1).locator('.badge.bg-primary').isVisible(), false);
  assert.equal(await entries.nth(1).locator('.badge.bg-success').isVisible(), true);
  assert.match(await entries.nth(1).getAttribute('class'), /is-installed/);
  assert.doesNotMatch(await entries.nth(0).getAttribute('class'), /is-installed/);
  const dot = await entries.nth(1).evaluate((el) => getComputedStyle(el, '::before').backgroundColor);
  assert.equal(dot, 'rgb(25, 135, 84)');
  // Notes rendered from markdown; known issues with their label; "No notes." otherwise.
  assert.equal(await entries.nth(0).locator('.release-notes h3').innerText(), 'Fixes');
  assert.equal(await entries.nth(0).locator('.release-notes li').count(), 2);
  assert.equal(await entries.nth(1).locator('.known-issues strong').first().innerText(), 'Known issues:');
  assert.equal(await entries.nth(1).locator('.known-issues .md-content strong').innerText(), 'old');
  assert.equal(await entries.nth(0).locator('.known-issues').isVisible(), false);
  assert.equal(await entries.nth(2).innerText().then((t) => t.includes('No notes.')), true);
  assert.equal(await ui.text('.detail-action'), 'Update');
  await ui.screenshot('details');
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

test('only the latest opening may fill the dialog, whatever the order of the answers', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: { value: [product('first'), product('second:beta')] },
      GetReleaseHistory: { defer: true },
    },
  });
  await ui.page.click(`${card('first')} .details-btn`);
  await ui.waitPending('GetReleaseHistory', 1);
  await ui.page.locator('.history-loading').waitFor({ state: 'visible' });
  assert.equal(await ui.text('.history-loading'), 'Loading history\u2026');
  await ui.run('c.openDetails(c.products[1]) && null');
  await ui.waitPending('GetReleaseHistory', 2);
  // A beta entry asks for the base ID's beta history.
  assert.deepEqual((await ui.calls('GetReleaseHistory')).map((c) => c.args), [['first', 'stable'], ['second', 'beta']]);
  await ui.settle('GetReleaseHistory', { value: [{ version: '9.9.9', published_at: '2025-01-01T00:00:00Z' }] }, 1);
  assert.deepEqual(await ui.texts('.release-version'), ['9.9.9']);
  await ui.settle('GetReleaseHistory', { value: [{ version: '1.0.0', published_at: '2025-01-01T00:00:00Z' }] }, 0);
  assert.deepEqual(await ui.texts('.release-version'), ['9.9.9']);
  assert.equal(await ui.text('.detail-name'), 'Second');

  // A late failure of an older request is dropped too.
  await ui.run('c.openDetails(c.products[0]) && null');
  await ui.run('c.openDetails(c.products[1]) && null');
  await ui.waitPending('GetReleaseHistory', 2);
  await ui.settle('GetReleaseHistory', { value: null }, 1);
  await ui.settle('GetReleaseHistory', { error: 'server returned 500' }, 0);
  assert.equal(await ui.visible('.history-error'), false);
  assert.equal(await ui.text('.history-empty'), 'No history available.');
  assert.equal(await ui.ctl('c.detailHistoryLoading'), false);
  await ui.close();
});

test('a failed history shows its text; the action button still works and opens the install dialog', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: { value: [product('tool', { installed_version: '0.1.0', status: 'update_available' })] },
      GetReleaseHistory: { error: 'server returned 404' },
      Install: { defer: true },
    },
  });
  await ui.page.click('.details-btn');
  await ui.page.locator('.history-error').waitFor({ state: 'visible' });
  assert.equal(await ui.text('.history-error'), 'server returned 404');
  assert.equal(await ui.visible('.history-empty'), false);
  // An installed version not in the history marks nothing.
  assert.equal(await ui.page.locator('.is-installed').count(), 0);
  await ui.page.click('.detail-action');
  await ui.page.locator('#installModal').waitFor({ state: 'visible' });
  await ui.page.locator('#detailModal').waitFor({ state: 'hidden' });
  assert.equal(await ui.text('.install-title'), 'Downloading...');
  assert.equal((await ui.calls('Install'))[0].args[0], 'tool');
  await ui.close();
});

test('an up-to-date product: "Up to date", disabled', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: { value: [product('tool', { installed_version: '1.0.0', status: 'up_to_date' })] },
      GetReleaseHistory: { value: [] },
    },
  });
  await ui.page.click('.details-btn');
  await ui.page.locator('.history-empty').waitFor({ state: 'visible' });
  assert.equal(await ui.text('.detail-action'), 'Up to date');
  assert.equal(await ui.page.isDisabled('.detail-action'), true);
  await ui.close();
});

test('opening the details again while the dialog is still fading out shows it', async () => {
  const ui = await s.open({
    answers: { GetCatalog: { value: [product('one'), product('two')] }, GetReleaseHistory: { value: [] } },
  });
  await ui.page.click(`${card('one')} .details-btn`);
  await ui.page.locator('#detailModal').waitFor({ state: 'visible' });
  await ui.page.waitForFunction(() => !window.bootstrap.Modal.getInstance(document.getElementById('detailModal'))._isTransitioning);
  await ui.page.evaluate(() => {
    document.querySelector('#detailModal .modal-footer .btn-secondary').click();
    const c = window.Alpine.$data(document.body);
    c.openDetails(c.products[1]);
  });
  await ui.page.waitForTimeout(800);
  assert.equal(await ui.visible('#detailModal'), true);
  assert.equal(await ui.text('.detail-name'), 'Two');
  await ui.close();
});
