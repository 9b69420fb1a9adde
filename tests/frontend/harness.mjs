// Shared fixture of the browser tests: serves the staged page from a tiny
// loopback server, starts Debian's Chromium through playwright-core and
// injects a fake window.backend that each test scripts (answers, rejections,
// deferred answers settled by the test, events).
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const require = createRequire(path.join(repo, 'frontend', 'package.json'));
const { chromium } = require('playwright-core');

export const FRONTEND_DIR = process.env.VANTELO_FRONTEND_DIR || path.join(repo, 'build', 'dev', 'frontend');
export const SHOT_DIR = process.env.VANTELO_SCREENSHOT_DIR || path.join(FRONTEND_DIR, '..', 'screenshots');
export const SERVICE_URL = process.env.VANTELO_SERVICE_URL || 'http://127.0.0.1:8787';
const CHROMIUM = process.env.VANTELO_CHROMIUM || '/usr/bin/chromium';

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Serves the staged folder read-only on 127.0.0.1 and a random port.
export async function startServer() {
  if (!fs.existsSync(path.join(FRONTEND_DIR, 'index.html'))) {
    throw new Error(`no staged page in ${FRONTEND_DIR}: build the vantelo_frontend_assets target first`);
  }
  const root = fs.realpathSync(FRONTEND_DIR);
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, urlPath === '/' ? 'index.html' : urlPath);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// playwright-core gives every launch a fresh temporary profile of its own.
export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
}

// Starts the server and the browser once for a test file.
export async function suite() {
  const server = await startServer();
  const browser = await launchBrowser();
  return {
    server,
    browser,
    open: (config, options) => openPage(browser, server.url, config, options),
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

export const SETTINGS = {
  news_always_panel: false,
  tray_enabled: true,
  notify_updates: true,
  highlight_updates: false,
  settings_version: 1,
};

export function defaultAnswers() {
  return {
    GetServerURL: { value: SERVICE_URL },
    GetSettings: { value: { ...SETTINGS } },
    GetChannelPrefs: { value: {} },
    GetAuthState: { value: { logged_in: false, email: '' } },
    RefreshAuthToken: { value: { logged_in: false, email: '' } },
    GetCatalog: { value: [] },
    GetNews: { value: [] },
  };
}

export function product(id, fields = {}) {
  const beta = id.endsWith(':beta');
  return {
    id,
    name: fields.name || id.replace(':beta', '').replace(/(^|-)\w/g, (m) => m.toUpperCase()),
    category: 'Tools',
    installed_version: '',
    latest_version: beta ? '2.0.0-beta.1' : '1.0.0',
    latest_channel: beta ? 'beta' : 'stable',
    download_url: `https://downloads.example/${id.replace(':', '-')}.exe`,
    size_bytes: 5 * 1024 * 1024,
    published_at: '2025-03-05',
    release_notes: '',
    known_issues: '',
    status: 'not_installed',
    ...fields,
  };
}

export function news(id, fields = {}) {
  return {
    id,
    title: `News item ${id}`,
    body: `Body of item ${id}.`,
    published_at: '5 Mar 2025',
    notify: false,
    is_new: false,
    tags: null,
    view_count: 0,
    reaction_counts: {},
    my_reaction: '',
    ...fields,
  };
}

// Runs in the page before its scripts: the desktop shell's bridge, scripted.
function fakeBackend(cfg) {
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
  const f = (window.__fake = {
    calls: [],
    handlers: {},
    answers: cfg.answers,
    pending: [],
    clipboard: [],
    clipboardError: cfg.clipboardError,
  });
  const next = (method) => {
    const a = f.answers[method];
    if (Array.isArray(a)) return a.length > 1 ? a.shift() : a[0];
    return a;
  };
  window.backend = {
    call(method, ...args) {
      f.calls.push({ method, args: clone(args) });
      const a = next(method);
      if (!a) return Promise.resolve(undefined);
      if (a.defer) {
        return new Promise((resolve, reject) => f.pending.push({ method, args: clone(args), resolve, reject }));
      }
      const run = () => ('error' in a ? Promise.reject(a.error) : Promise.resolve(clone(a.value)));
      if (a.delay) return new Promise((r) => setTimeout(r, a.delay)).then(run);
      return run();
    },
    on(event, handler) {
      (f.handlers[event] = f.handlers[event] || []).push(handler);
      f.calls.push({ method: 'on:' + event, args: [] });
    },
    writeClipboard(text) {
      f.clipboard.push(text);
      return f.clipboardError ? Promise.reject(f.clipboardError) : Promise.resolve();
    },
  };
  f.emit = (event, ...args) => Promise.all((f.handlers[event] || []).map((h) => h(...args)));
  // Settles the n-th still pending call of a method.
  f.settle = (method, outcome, n = 0) => {
    const matching = f.pending.filter((p) => p.method === method);
    const p = matching[n];
    if (!p) throw new Error('no pending call of ' + method);
    f.pending.splice(f.pending.indexOf(p), 1);
    if ('error' in outcome) p.reject(outcome.error);
    else p.resolve(clone(outcome.value));
  };
}

export async function openPage(browser, baseUrl, config = {}, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 1280, height: 800 },
    reducedMotion: options.reducedMotion || 'no-preference',
  });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });
  page.on('pageerror', (err) => errors.push(String(err)));
  page.on('request', (req) => requests.push(req.url()));
  const answers = { ...defaultAnswers(), ...(config.answers || {}) };
  await page.addInitScript(fakeBackend, { answers, clipboardError: config.clipboardError });
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(baseUrl + '/index.html');
  const ui = new PageUI(page, context, errors, requests);
  if (options.waitReady !== false) await ui.ready();
  return ui;
}

export class PageUI {
  constructor(page, context, errors, requests) {
    this.page = page;
    this.context = context;
    this.errors = errors;
    this.requests = requests;
  }

  // Start-up has ended once it asked for the news (list or count).
  async ready() {
    await this.page.waitForFunction(() => window.__fake.calls.some((c) => c.method === 'GetNews'), null, { timeout: 10000 });
    await this.flush();
  }

  // Lets pending promise chains and the bindings' next update run.
  async flush() {
    await this.page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => setTimeout(r, 0)), 0)));
  }

  calls(method) {
    return this.page.evaluate((m) => window.__fake.calls.filter((c) => !m || c.method === m), method);
  }

  async clearCalls() {
    await this.page.evaluate(() => { window.__fake.calls.length = 0; });
  }

  answer(method, proc) {
    return this.page.evaluate(([m, s]) => { window.__fake.answers[m] = s; }, [method, proc]);
  }

  async emit(event, ...args) {
    await this.page.evaluate(([e, a]) => window.__fake.emit(e, ...a), [event, args]);
    await this.flush();
  }

  // Fires an event without waiting for the page's handler to finish.
  async emitNoWait(event, ...args) {
    await this.page.evaluate(([e, a]) => { window.__fake.emit(e, ...a); }, [event, args]);
  }

  async settle(method, outcome, n = 0) {
    await this.page.evaluate(([m, o, i]) => window.__fake.settle(m, o, i), [method, outcome, n]);
    await this.flush();
  }

  pendingCount(method) {
    return this.page.evaluate((m) => window.__fake.pending.filter((p) => p.method === m).length, method);
  }

  waitPending(method, count = 1) {
    return this.page.waitForFunction(
      ([m, n]) => window.__fake.pending.filter((p) => p.method === m).length >= n, [method, count], { timeout: 5000 });
  }

  waitCalls(method, count = 1) {
    return this.page.waitForFunction(
      ([m, n]) => window.__fake.calls.filter((c) => c.method === m).length >= n, [method, count], { timeout: 5000 });
  }

  // Reads (or with a function, computes) from the controller.
  state(fn) {
    return this.page.evaluate(fn, null);
  }

  ctl(expr, arg) {
    return this.page.evaluate(([src, a]) => {
      const c = window.Alpine.$data(document.body);
      return new Function('c', 'arg', 'return (' + src + ')')(c, a);
    }, [expr, arg]);
  }

  // Runs a controller method and waits for it (it may return a promise).
  async run(expr, arg) {
    const r = await this.page.evaluate(async ([src, a]) => {
      const c = window.Alpine.$data(document.body);
      const v = await new Function('c', 'arg', 'return (' + src + ')')(c, a);
      return v === undefined ? null : JSON.parse(JSON.stringify(v));
    }, [expr, arg]);
    await this.flush();
    return r;
  }

  visible(selector) {
    return this.page.locator(selector).first().isVisible();
  }

  text(selector) {
    return this.page.locator(selector).first().innerText();
  }

  texts(selector) {
    return this.page.locator(selector).allInnerTexts();
  }

  toastText() {
    return this.page.locator('.app-toast .toast-text').innerText();
  }

  async screenshot(name) {
    fs.mkdirSync(SHOT_DIR, { recursive: true });
    await this.page.screenshot({ path: path.join(SHOT_DIR, name + '.png') });
  }

  close() {
    return this.context.close();
  }
}
