// The news panel in both forms: unread badges, seen marks, tag filter,
// audience badges, reactions, view reports and the fullscreen overlay.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, news, SETTINGS } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

const PANEL_ON = { value: { ...SETTINGS, news_always_panel: true } };
const SIGNED_IN = { value: { logged_in: true, email: 'ann@example.com' } };
const THUMBS = '\u{1F44D}';
const HEART = '\u2764\uFE0F';
const FIRE = '\u{1F525}';

const feed = () => [
  news(1, { title: 'Release day', notify: true, is_new: true, tags: ['release', 'tools'], reaction_counts: { [HEART]: 2, [THUMBS]: 5 }, my_reaction: HEART }),
  news(2, { title: 'Dealer notes', notify: true, is_new: false, tags: ['Release'], min_role: 'dealer' }),
  news(3, { title: 'Plain', notify: false, is_new: false, min_role: 'public-dealer-approved' }),
  news(4, { title: 'Other audience', min_role: 'beta-testers', tags: ['tools'] }),
  news(5, { title: 'Public', min_role: 'public-general' }),
];

test('off-canvas: refresh raises the badge only; opening marks every notify item seen and clears it', async () => {
  const ui = await s.open({ answers: { GetNews: { value: feed() } } });
  assert.equal(await ui.text('.news-tab-badge'), '1');
  await ui.answer('GetNews', { value: feed().map((n) => (n.notify ? { ...n, is_new: true } : n)) });
  await ui.emit('news:refresh');
  assert.equal(await ui.text('.news-tab-badge'), '2');
  assert.deepEqual(await ui.ctl('c.newsItems'), []);

  await ui.answer('MarkNewsSeen', { defer: true });
  await ui.page.click('#tab-news');
  await ui.waitPending('MarkNewsSeen');
  await ui.page.locator('#newsOffcanvas .news-item').first().waitFor({ state: 'visible' });
  // Until the seen-mark has succeeded the items still read as new.
  assert.equal(await ui.page.locator('#newsOffcanvas .new-badge:visible').count(), 2);
  assert.deepEqual((await ui.calls('MarkNewsSeen'))[0].args, [[1, 2]]);
  await ui.settle('MarkNewsSeen', { value: null });
  assert.equal(await ui.page.locator('#newsOffcanvas .new-badge:visible').count(), 0);
  assert.equal(await ui.visible('.news-tab-badge'), false);
  assert.equal(await ui.ctl('c.view'), 'updates', 'the News tab does not change the view');
  // The off-canvas form has no fullscreen button.
  assert.equal(await ui.page.locator('#newsOffcanvas .fs-btn:visible').count(), 0);
  await ui.screenshot('news-offcanvas');
  // Escape closes it through the toolkit.
  await ui.page.keyboard.press('Escape');
  await ui.page.locator('#newsOffcanvas').waitFor({ state: 'hidden' });
  assert.deepEqual(ui.errors, []);
  await ui.close();
});

test('a load whose seen-mark fails shows "No news yet."; an empty feed too', async () => {
  const ui = await s.open({ answers: { GetSettings: PANEL_ON, GetNews: { value: feed() }, MarkNewsSeen: { error: 'marking seen: saving state: denied' } } });
  await ui.page.locator('.news-side .news-empty').waitFor({ state: 'visible' });
  assert.equal(await ui.text('.news-side .news-empty'), 'No news yet.');
  assert.equal(await ui.page.locator('.news-side .news-item').count(), 0);
  // The count reached before the failure stays.
  assert.equal(await ui.text('.news-side-badge'), '1');
  await ui.close();
});

test('persistent panel: tag bar and filter shared by both panels, audience badges, fullscreen buttons', async () => {
  const ui = await s.open({ answers: { GetSettings: PANEL_ON, GetNews: { value: feed() } } });
  await ui.page.locator('.news-side .news-item').first().waitFor();
  assert.deepEqual(await ui.texts('.news-side .tag-btn'), ['All', 'release', 'tools', 'Release']);
  assert.match(await ui.page.locator('.news-side .tag-btn').first().getAttribute('class'), /btn-primary/);

  // A tag badge on an item filters (case matters); clicking it again clears.
  await ui.page.locator('.news-side .news-item').first().locator('.news-tag', { hasText: 'tools' }).click();
  await ui.flush();
  assert.deepEqual(await ui.texts('.news-side .news-title'), ['Release day', 'Other audience']);
  assert.deepEqual(await ui.page.locator('#newsOffcanvas .news-title').allTextContents(), ['Release day', 'Other audience']);
  assert.match(await ui.page.locator('.news-side .tag-btn', { hasText: 'tools' }).getAttribute('class'), /btn-primary/);
  await ui.page.locator('.news-side .news-item').first().locator('.news-tag', { hasText: 'tools' }).click();
  await ui.flush();
  assert.equal(await ui.page.locator('.news-side .news-item').count(), 5);
  await ui.page.locator('.news-side .tag-btn', { hasText: /^Release$/ }).click();
  await ui.flush();
  assert.deepEqual(await ui.texts('.news-side .news-title'), ['Dealer notes']);
  await ui.page.locator('.news-side .tag-btn', { hasText: 'All' }).click();
  await ui.flush();
  assert.equal(await ui.page.locator('.news-side .news-item').count(), 5);

  // A filter whose tag disappears on reload leaves the list empty without the empty text.
  await ui.run('(c.newsTagFilter = "tools", null)');
  await ui.answer('GetNews', { value: [news(9, { tags: ['other'] })] });
  await ui.emit('news:refresh');
  await ui.waitCalls('GetNews', 2);
  await ui.flush();
  assert.equal(await ui.page.locator('.news-side .news-item').count(), 0);
  assert.equal(await ui.visible('.news-side .news-empty'), false);
  await ui.page.locator('.news-side .tag-btn', { hasText: 'All' }).click();
  await ui.flush();
  assert.equal(await ui.page.locator('.news-side .news-item').count(), 1);

  await ui.answer('GetNews', { value: feed() });
  await ui.emit('news:refresh');
  await ui.flush();
  const badges = await ui.page.locator('.news-side .news-item').evaluateAll((items) => items.map((el) => {
    const b = el.querySelector('.role-badge');
    return b && b.offsetParent !== null ? [b.innerText.trim(), b.getAttribute('title')] : null;
  }));
  assert.deepEqual(badges, [
    null,
    ['Dealer only', 'This is not visible to the general public \u2014 you\'re seeing it because you have dealer access'],
    null,
    ['beta-testers only', 'This is not visible to the general public \u2014 you\'re seeing it because you have beta-testers access'],
    null,
  ]);
  assert.deepEqual(await ui.ctl('["dealer-development", "dealer", "pre-dealer", "x"].map((r) => c.roleLabel(r))'),
    ['Dealer-Dev only', 'Dealer only', 'Pre-Dealer only', 'x only']);
  assert.equal(await ui.page.locator('.news-side .fs-btn:visible').count(), 5);
  await ui.close();
});

test('reactions signed out: counts only, inert, "Sign in to react"', async () => {
  const ui = await s.open({ answers: { GetSettings: PANEL_ON, GetNews: { value: feed() } } });
  const first = ui.page.locator('.news-side .news-item').first();
  await first.waitFor();
  // Count buttons in the fixed emoji order, with a no-break space.
  assert.deepEqual(await first.locator('.count-btn').allTextContents(), [`${THUMBS}\u00A05`, `${HEART}\u00A02`]);
  assert.match(await first.locator('.count-btn').nth(1).getAttribute('class'), /mine/);
  await first.locator('.count-btn').first().click();
  await ui.flush();
  assert.equal((await ui.calls('ReactToNews')).length, 0);
  assert.equal(await first.locator('.reaction-trigger').isVisible(), false);
  assert.equal(await first.locator('.react-signin').innerText(), 'Sign in to react');
  await ui.close();
});

test('reactions signed in: picker on hover, set, replace and remove; the server answer is applied in place', async () => {
  const ui = await s.open({
    answers: {
      GetSettings: PANEL_ON,
      GetAuthState: SIGNED_IN,
      RefreshAuthToken: SIGNED_IN,
      GetNews: { value: feed() },
      ReactToNews: [
        { value: { my_reaction: '', reaction_counts: { [THUMBS]: 5, [HEART]: 1 } } },
        { value: { my_reaction: FIRE, reaction_counts: { [THUMBS]: 5, [FIRE]: 1 } } },
        { error: 'reacting: server returned 500' },
      ],
    },
  });
  const first = ui.page.locator('.news-side .news-item').first();
  await first.waitFor();
  assert.equal(await first.locator('.react-signin').isVisible(), false);
  assert.equal(await first.locator('.reaction-trigger').getAttribute('title'), 'React\u2026');
  assert.equal(await first.locator('.reaction-picker').isVisible(), false);
  await first.locator('.reaction-trigger').hover();
  await first.locator('.reaction-picker').waitFor({ state: 'visible' });
  assert.equal(await first.locator('.picker-btn').count(), 9);
  assert.deepEqual((await first.locator('.picker-btn .emo').allTextContents()),
    [THUMBS, HEART, FIRE, '\u{1F602}', '\u{1F62E}', '\u{1F44E}', '\u{1F47B}', '\u{1F621}', '\u{1F922}']);
  await ui.screenshot('news-reaction-picker');

  // Clicking the highlighted reaction removes it.
  await first.locator('.count-btn', { hasText: HEART }).click();
  await ui.flush();
  assert.deepEqual((await ui.calls('ReactToNews'))[0].args, [1, '']);
  assert.deepEqual(await first.locator('.count-btn').allTextContents(), [`${THUMBS}\u00A05`, `${HEART}\u00A01`]);
  assert.equal(await first.locator('.count-btn.mine').count(), 0);

  // Another emoji from the picker sets it.
  await first.locator('.reaction-trigger').hover();
  await first.locator('.picker-btn', { hasText: FIRE }).click();
  await ui.flush();
  assert.deepEqual((await ui.calls('ReactToNews'))[1].args, [1, FIRE]);
  assert.deepEqual(await first.locator('.count-btn').allTextContents(), [`${THUMBS}\u00A05`, `${FIRE}\u00A01`]);
  assert.equal(await first.locator('.count-btn.mine').innerText(), `${FIRE}\u00A01`);

  // A failure changes nothing.
  await first.locator('.count-btn', { hasText: THUMBS }).click();
  await ui.flush();
  assert.deepEqual((await ui.calls('ReactToNews'))[2].args, [1, THUMBS]);
  assert.equal(await first.locator('.count-btn.mine').innerText(), `${FIRE}\u00A01`);
  await ui.close();
});

test('views are reported once per item when half visible, never for ID 0, and not again after a reload', async () => {
  const items = [news(0, { title: 'Zero' }), ...Array.from({ length: 8 }, (_, i) => news(i + 1, { body: 'Line\n\n'.repeat(8) }))];
  const ui = await s.open({
    answers: { GetSettings: PANEL_ON, GetNews: { value: items } },
  }, { viewport: { width: 1280, height: 600 } });
  await ui.page.locator('.news-side .news-item').first().waitFor();
  await ui.page.waitForTimeout(300);
  const reported = async () => (await ui.calls('RecordNewsView')).map((c) => c.args[0]);
  const firstSeen = await reported();
  assert.ok(firstSeen.length >= 1 && firstSeen.length < 8, `only the items on screen: ${firstSeen}`);
  assert.ok(!firstSeen.includes(0));
  // Scroll through the panel and back.
  const body = ui.page.locator('.news-side-body');
  const height = await body.evaluate((el) => el.scrollHeight);
  for (let top = 0; top <= height; top += 120) {
    await body.evaluate((el, t) => { el.scrollTop = t; }, top);
    await ui.page.waitForTimeout(100);
  }
  await body.evaluate((el) => { el.scrollTop = 0; });
  await ui.page.waitForTimeout(200);
  const all = await reported();
  assert.deepEqual([...all].sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7, 8]);
  await ui.emit('news:refresh');
  await ui.page.waitForTimeout(300);
  assert.equal((await reported()).length, 8);
  await ui.close();
});

test('fullscreen overlay: plain-text title, escaped meta, live reactions; Exit and Escape close it', async () => {
  const hostile = news(7, {
    title: '<img src=x onerror="window.__pwned=1">Big <b>news</b>',
    published_at: '5 Mar 2025',
    tags: ['<i>tag</i>', 'plain'],
    body: '# Heading\n\nSome **bold** text.',
    reaction_counts: { [THUMBS]: 1 },
  });
  const ui = await s.open({
    answers: {
      GetSettings: PANEL_ON, GetAuthState: SIGNED_IN, RefreshAuthToken: SIGNED_IN,
      GetNews: { value: [hostile] },
      ReactToNews: { value: { my_reaction: THUMBS, reaction_counts: { [THUMBS]: 2 } } },
    },
  });
  await ui.page.locator('.news-side .news-item').first().waitFor();
  assert.equal(await ui.text('.news-side .news-title'), hostile.title, 'titles are text, never HTML');
  await ui.page.click('.news-side .fs-btn');
  await ui.page.locator('#news-fullscreen').waitFor({ state: 'visible' });
  assert.equal(await ui.page.locator('#news-fullscreen-title').textContent(), hostile.title);
  assert.equal(await ui.page.locator('#news-fullscreen-title *').count(), 0);
  assert.deepEqual(await ui.page.locator('#news-fullscreen-meta .fs-tag').allTextContents(), ['<i>tag</i>', 'plain']);
  assert.equal(await ui.page.locator('#news-fullscreen-meta i').count(), 0);
  assert.equal(await ui.text('#news-fullscreen-meta .fs-date'), '5 Mar 2025');
  assert.equal(await ui.text('#news-fullscreen-body h1'), 'Heading');
  assert.equal(await ui.page.evaluate(() => window.__pwned), undefined);
  assert.equal(await ui.page.locator('#news-fullscreen .new-badge, #news-fullscreen .role-badge, #news-fullscreen .fs-btn').count(), 0);
  // The overlay's reactions follow the item live, and so does the panel.
  await ui.page.locator('#news-fullscreen .count-btn').click();
  await ui.flush();
  assert.equal(await ui.text('#news-fullscreen .count-btn'), `${THUMBS}\u00A02`);
  assert.equal(await ui.page.locator('.news-side .count-btn').textContent(), `${THUMBS}\u00A02`);
  await ui.screenshot('news-fullscreen');

  await ui.page.click('.fs-exit');
  assert.equal(await ui.visible('#news-fullscreen'), false);
  await ui.page.click('.news-side .fs-btn');
  assert.equal(await ui.visible('#news-fullscreen'), true);
  await ui.page.keyboard.press('Escape');
  assert.equal(await ui.visible('#news-fullscreen'), false);
  assert.notEqual(await ui.ctl('c.fullscreenItem'), null, 'closing leaves the item');
  await ui.close();
});

test('News tab does nothing while the persistent panel is on; switching the setting off brings it back with its badge', async () => {
  const ui = await s.open({ answers: { GetSettings: PANEL_ON, GetNews: { value: feed() } } });
  await ui.page.locator('.news-side .news-item').first().waitFor();
  await ui.screenshot('news-panel');
  assert.equal(await ui.visible('#tab-news'), false);
  await ui.run('c.openNews()');
  assert.equal(await ui.visible('#newsOffcanvas'), false);
  await ui.answer('GetNews', { value: [news(1, { notify: true, is_new: true })] });
  await ui.run('(c.settings.news_always_panel = false, null)');
  await ui.emit('news:refresh');
  assert.equal(await ui.visible('.news-side'), false);
  assert.equal(await ui.text('.news-tab-badge'), '1');
  await ui.close();
});
