// First paint of the page with a 50-product catalogue, and a screenshot of the
// catalogue in its usual state. The figures are written out and printed, not
// held against a limit: the machine's load decides them as much as the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { suite, product, news, SETTINGS, SHOT_DIR } from './harness.mjs';

let s;
before(async () => { s = await suite(); });
after(async () => { if (s) await s.close(); });

const ICON = 'data:image/svg+xml;base64,' + Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" rx="6" fill="#3d8bfd"/>' +
  '<path d="M8 16h16M16 8v16" stroke="#fff" stroke-width="4"/></svg>').toString('base64');

function catalogue(n) {
  const list = [];
  for (let i = 0; i < n; i++) {
    const id = `product-${String(i).padStart(2, '0')}`;
    const installed = i % 3 !== 0;
    const update = i % 4 === 1;
    list.push(product(id, {
      name: `Product ${i} ${i % 5 === 0 ? 'with a rather long name that will not fit' : ''}`.trim(),
      installed_version: installed ? (update ? '0.9.0' : '1.0.0') : '',
      status: installed ? (update ? 'update_available' : 'up_to_date') : 'not_installed',
      launch_exe_path: installed ? `C:\\Program Files\\Korvan\\${id}.exe` : undefined,
      icon_data_url: installed ? ICON : undefined,
      size_bytes: (i + 1) * 7340032,
    }));
    if (i % 6 === 2) list.push(product(`${id}:beta`, { name: `Product ${i}`, installed_version: '1.0.0', status: 'update_available' }));
  }
  return list;
}

// Records when the last of the cards is on screen: the frame after it was
// inserted has been painted once two animation frames have passed.
function watchCards(count) {
  window.__cardsPainted = null;
  const check = () => {
    if (document.querySelectorAll('.product-card').length >= count) {
      observer.disconnect();
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__cardsPainted = performance.now(); }));
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true });
}

test('first paint with a 50-product catalogue', async (t) => {
  const list = catalogue(50);
  const visible = 50;
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const ui = await s.open({ answers: { GetCatalog: { value: list } } }, {
      waitReady: false,
      beforeLoad: (page) => page.addInitScript(watchCards, visible),
    });
    await ui.page.waitForFunction(() => window.__cardsPainted !== null, null, { timeout: 20000 });
    const m = await ui.page.evaluate(() => ({
      fcp: performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? null,
      cards: window.__cardsPainted,
      dcl: performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd,
      count: document.querySelectorAll('.product-card').length,
    }));
    assert.equal(m.count, visible);
    runs.push(m);
    await ui.close();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const figures = {
    runs: runs.length,
    first_contentful_paint_ms: Math.round(median(runs.map((r) => r.fcp))),
    dom_content_loaded_ms: Math.round(median(runs.map((r) => r.dcl))),
    fifty_cards_painted_ms: Math.round(median(runs.map((r) => r.cards))),
  };
  fs.mkdirSync(SHOT_DIR, { recursive: true });
  fs.writeFileSync(path.join(SHOT_DIR, 'first-paint.json'), JSON.stringify({ figures, runs }, null, 2) + '\n');
  t.diagnostic(`first paint, 50 products (median of ${runs.length}): ` +
    `first contentful paint ${figures.first_contentful_paint_ms} ms, ` +
    `DOMContentLoaded ${figures.dom_content_loaded_ms} ms, all cards painted ${figures.fifty_cards_painted_ms} ms`);
});

test('screenshot: catalogue with updates, highlight, channel switches and the news panel', async () => {
  const ui = await s.open({
    answers: {
      GetCatalog: { value: catalogue(12) },
      GetChannelPrefs: { value: { 'product-08': 'beta' } },
      GetSettings: { value: { ...SETTINGS, highlight_updates: true, news_always_panel: true } },
      GetAuthState: { value: { logged_in: true, email: 'ann@example.com' } },
      RefreshAuthToken: { value: { logged_in: true, email: 'ann@example.com' } },
      GetNews: {
        value: [
          news(1, {
            title: 'Version 3 is out', tags: ['release'], notify: true, is_new: true,
            body: '**Faster** installs and a new look.\n\n- Smaller downloads\n- Dark mode\n\n> Thanks to everyone who tested the beta.',
            reaction_counts: { '\u{1F44D}': 12, '\u{1F525}': 4 }, my_reaction: '\u{1F525}',
          }),
          news(2, { title: 'Dealer pricing update', min_role: 'dealer', tags: ['dealers'], body: 'New price lists are in the portal.' }),
        ],
      },
    },
  }, { reducedMotion: 'reduce' });
  await ui.page.locator('.news-side .news-item').first().waitFor();
  await ui.page.waitForTimeout(300);
  await ui.screenshot('catalog-updates');
  assert.deepEqual(ui.errors, []);
  await ui.close();
});
