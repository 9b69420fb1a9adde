// renderMd against hostile markdown, the iframe and root-relative address
// rules, links opening in the user's browser, and the page's security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { suite, news, SETTINGS, SERVICE_URL } from './harness.mjs';

let s;
let ui;
before(async () => {
  s = await suite();
  ui = await s.open({});
});
after(async () => {
  if (ui) await ui.close();
  if (s) await s.close();
});

// Renders in the page, inserts the result into a live element (as the panels
// do, which is where mutation-based XSS would surface) and reports what is in it.
function inspect(markdown, serverUrl = SERVICE_URL) {
  return ui.page.evaluate(async ([md, base]) => {
    const c = window.Alpine.$data(document.body);
    c.serverUrl = base;
    const html = c.renderMd(md);
    const host = document.createElement('div');
    host.className = 'md-content';
    document.body.appendChild(host);
    host.innerHTML = html;
    // Give any injected handler a chance to run.
    await new Promise((r) => setTimeout(r, 50));
    const all = [host, ...host.querySelectorAll('*')];
    const walk = (root) => [...root.querySelectorAll('*')].flatMap((el) =>
      el.shadowRoot ? [el, ...walk(el.shadowRoot)] : [el]);
    const found = {
      html,
      scripts: host.querySelectorAll('script').length,
      handlers: walk(host).flatMap((el) => [...el.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
      jsUrls: all.flatMap((el) => ['href', 'src', 'action', 'formaction', 'xlink:href', 'data']
        .map((n) => el.getAttribute && el.getAttribute(n))
        .filter((v) => v && /^\s*(javascript|vbscript|data:text\/html)/i.test(v))),
      iframes: [...host.querySelectorAll('iframe')].map((f) => f.getAttribute('src')),
      pwned: window.__pwned === 1,
    };
    host.remove();
    return found;
  }, [markdown, serverUrl]);
}

test('scripts, event handlers and javascript: links are removed', async () => {
  const cases = [
    '<script>window.__pwned=1</script>hello',
    '<img src=x onerror="window.__pwned=1">',
    '<svg onload="window.__pwned=1"><circle r=1></circle></svg>',
    '[click me](javascript:window.__pwned=1)',
    '[click](JaVaScRiPt:alert(1))',
    '<a href="javascript:alert(1)">x</a>',
    '<a href="  javascript:alert(1)">x</a>',
    '<a href="&#106;avascript:alert(1)">x</a>',
    '![x](javascript:alert(1))',
    '<iframe src="javascript:alert(1)"></iframe>',
    '<form action="javascript:alert(1)"><button formaction="javascript:alert(1)">go</button></form>',
    '<object data="data:text/html,<script>alert(1)</script>"></object>',
    '<details open ontoggle="window.__pwned=1">x</details>',
    '<body onload="window.__pwned=1">',
    '<math><mi xlink:href="javascript:alert(1)">x</mi></math>',
    '<div style="background:url(javascript:alert(1))" onmouseover="window.__pwned=1">x</div>',
  ];
  for (const md of cases) {
    const r = await inspect(md);
    assert.equal(r.scripts, 0, md);
    assert.deepEqual(r.handlers, [], md);
    assert.deepEqual(r.jsUrls, [], md);
    assert.deepEqual(r.iframes, [], md);
    assert.equal(r.pwned, false, md);
  }
});

test('mutation XSS payloads stay inert after insertion', async () => {
  // Payloads from DOMPurify's own test suite and advisories: namespace
  // confusion, noscript/style parsing differentials, nested forms, comments.
  const cases = [
    '<svg></p><style><a id="</style><img src=1 onerror=window.__pwned=1>">',
    '<math><mtext><table><mglyph><style><img src=x onerror=window.__pwned=1>',
    '<form><math><mtext></form><form><mglyph><svg><mtext><style><path id="</style><img onerror=window.__pwned=1 src>">',
    '<math><mtext><h1><a><h6></a></h6><mglyph><svg><mtext><style><a title="</style><img src onerror=window.__pwned=1>"></style></h1>',
    '<noscript><p title="</noscript><img src=x onerror=window.__pwned=1>">',
    '<svg><style><img src=x onerror=window.__pwned=1></style></svg>',
    '<svg><p><style><img src=x onerror=window.__pwned=1></style></p></svg>',
    '<math><mi><mglyph><svg><mtext><textarea><path id="</textarea><img onerror=window.__pwned=1 src=1>"></textarea></mtext></svg></mglyph></mi></math>',
    '<!--><img src=x onerror=window.__pwned=1>-->',
    '<img src="x` `<script>window.__pwned=1</script>"` `>',
    '<svg><foreignobject><p><style><p title="</style><iframe onload&#x3d;window.__pwned=1>"></foreignobject></svg>',
    '<template><script>window.__pwned=1</script></template><template shadowrootmode="open"><img src=x onerror=window.__pwned=1></template>',
    '<xmp><img src=x onerror=window.__pwned=1></xmp>',
    '<a href="x" id="</a><img src=x onerror=window.__pwned=1>">y</a>',
  ];
  for (const md of cases) {
    const r = await inspect(md);
    assert.equal(r.scripts, 0, md);
    assert.deepEqual(r.handlers, [], md);
    assert.equal(r.pwned, false, md);
  }
});

test('iframes: YouTube and its no-cookie domain only, with their attributes; others removed with their content', async () => {
  const yt = await inspect('<iframe src="https://www.youtube.com/embed/abc" allowfullscreen frameborder="0" allow="autoplay; encrypted-media" onload="window.__pwned=1"></iframe>');
  assert.deepEqual(yt.iframes, ['https://www.youtube.com/embed/abc']);
  assert.match(yt.html, /allowfullscreen/);
  assert.match(yt.html, /frameborder="0"/);
  assert.match(yt.html, /allow="autoplay; encrypted-media"/);
  assert.deepEqual(yt.handlers, []);
  for (const ok of ['https://youtube.com/embed/x', 'https://www.youtube-nocookie.com/embed/x', 'https://youtube-nocookie.com/embed/x']) {
    assert.deepEqual((await inspect(`<iframe src="${ok}"></iframe>`)).iframes, [ok], ok);
  }
  for (const bad of [
    'https://evil.example/embed', 'http://www.youtube.com/embed/x', 'https://www.youtube.com.evil.example/x',
    'https://www.youtube.com@evil.example/x', 'https://evil.example/?https://www.youtube.com/', '//www.youtube.com/embed/x',
    'https://www.youtube.com', 'https://m.youtube.com/embed/x', '',
  ]) {
    const r = await inspect(`before<iframe src="${bad}"><p>fallback content</p></iframe>after`);
    assert.deepEqual(r.iframes, [], bad);
    assert.doesNotMatch(r.html, /fallback content/, bad);
  }
  assert.deepEqual((await inspect('<iframe srcdoc="<script>window.__pwned=1</script>" src="https://www.youtube.com/embed/x"></iframe>')).html.includes('srcdoc'), false);
});

test('root-relative src gets the service address; other addresses and links are left alone', async () => {
  const r = await inspect('![a](/uploads/a.png) ![b](uploads/b.png) ![c](//cdn.example/c.png) [link](/news/5)\n\n<video src="/media/v.mp4"></video>', SERVICE_URL + '/');
  assert.match(r.html, new RegExp(`src="${SERVICE_URL}/uploads/a.png"`));
  assert.match(r.html, /src="uploads\/b.png"/);
  assert.match(r.html, /src="\/\/cdn.example\/c.png"/);
  assert.match(r.html, /href="\/news\/5"/);
  assert.match(r.html, new RegExp(`src="${SERVICE_URL}/media/v.mp4"`));
  const none = await inspect('![a](/uploads/a.png)', '');
  assert.match(none.html, /src="\/uploads\/a.png"/);
  // The hooks apply to this rendering only.
  assert.equal(await ui.page.evaluate(() => window.DOMPurify.sanitize('<iframe src="https://www.youtube.com/embed/x"></iframe>')), '');
});

test('markdown renders with the defaults: tables, no breaks on single newlines, empty gives empty', async () => {
  const r = await inspect('| a | b |\n|---|---|\n| 1 | 2 |\n\nline one\nline two\n\n> quote\n\n```\ncode\n```');
  assert.match(r.html, /<table>/);
  assert.match(r.html, /line one\nline two/);
  assert.doesNotMatch(r.html, /<br>/);
  assert.match(r.html, /<blockquote>/);
  assert.deepEqual(await ui.ctl('[c.renderMd(""), c.renderMd(null), c.renderMd(undefined)]'), ['', '', '']);
  assert.deepEqual(await ui.ctl('[c.escapeHtml(`<a href="x">&\'`), c.escapeHtml(null), c.escapeHtml(5)]'),
    ['&lt;a href=&quot;x&quot;&gt;&amp;&#39;', '', '5']);
});

test('links in rendered news open through OpenURL and never navigate the page', async () => {
  const page = await s.open({
    answers: {
      GetSettings: { value: { ...SETTINGS, news_always_panel: true } },
      GetNews: { value: [news(1, { body: '[site](https://example.com/a) [rel](/news/7) [anchor](#x) <a href="mailto:a@b.example">mail</a>' })] },
    },
  });
  await page.page.locator('.news-side .news-body a').first().waitFor();
  const url = page.page.url();
  for (const name of ['site', 'rel', 'anchor', 'mail']) {
    await page.page.locator('.news-side .news-body a', { hasText: name }).click();
  }
  await page.page.locator('.news-side .news-body a', { hasText: 'site' }).click({ button: 'middle' });
  await page.flush();
  assert.equal(page.page.url(), url);
  assert.equal(page.page.context().pages().length, 1);
  assert.deepEqual((await page.calls('OpenURL')).map((c) => c.args[0]),
    ['https://example.com/a', `${SERVICE_URL}/news/7`, 'mailto:a@b.example', 'https://example.com/a']);
  await page.close();
});

test('the security policy blocks inline script and foreign frames even if markup got through', async () => {
  const page = await s.open({});
  const csp = await page.page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
  assert.match(csp, /script-src 'self' 'unsafe-eval';/);
  assert.match(csp, new RegExp(`img-src 'self' data: ${SERVICE_URL.replace(/[.]/g, '\\.')};`));
  assert.match(csp, /frame-src https:\/\/www\.youtube\.com https:\/\/www\.youtube-nocookie\.com;/);
  assert.doesNotMatch(csp, /@VANTELO_SERVICE_ORIGIN@|unsafe-inline/);
  const violations = await page.page.evaluate(async () => {
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
    const host = document.createElement('div');
    // Written past the sanitiser on purpose.
    host.innerHTML = '<img src="x.png" onerror="window.__pwned=1"><iframe src="https://evil.example/"></iframe>';
    document.body.appendChild(host);
    const sc = document.createElement('script');
    sc.textContent = 'window.__pwned = 1';
    document.body.appendChild(sc);
    await new Promise((r) => setTimeout(r, 300));
    return { seen: [...new Set(seen)].sort(), pwned: window.__pwned === 1 };
  });
  assert.equal(violations.pwned, false);
  assert.ok(violations.seen.includes('script-src-elem') || violations.seen.includes('script-src'), violations.seen.join());
  assert.ok(violations.seen.includes('frame-src'), violations.seen.join());
  await page.close();
});
