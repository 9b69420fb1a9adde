// The page's one controller, `vantelo`, bound to <body>. All page state and
// every handler live here; the markup binds to it declaratively.
(function () {
  'use strict';

  const api = window.vanteloBackend;
  const fmt = window.vanteloFormat;
  const md = window.vanteloMarkdown;

  const DOCS_URL = 'https://docs.korvan.example/';
  const SHOP_URL = 'https://shop.korvan.example/collections';
  const LAUNCHER_ID = 'castaro';
  const BETA_SUFFIX = ':beta';
  const TOAST_MS = 3000;

  const REACTIONS = [
    '\u{1F44D}', '\u2764\uFE0F', '\u{1F525}', '\u{1F602}', '\u{1F62E}',
    '\u{1F44E}', '\u{1F47B}', '\u{1F621}', '\u{1F922}',
  ];

  const ROLE_LABELS = {
    'dealer-development': 'Dealer-Dev only',
    dealer: 'Dealer only',
    'pre-dealer': 'Pre-Dealer only',
  };
  const PUBLIC_ROLES = new Set(['public-general', 'public-dealer-approved']);

  const restingProgress = () => ({ phase: '', downloaded: 0, total: 0, error: '' });

  // Toolkit controllers keep private state of their own; reactive proxies
  // around them only get in the way.
  function unobserved(obj) {
    if (obj) Object.defineProperty(obj, '__v_skip', { value: true });
    return obj;
  }

  // A dialog asked to open while it is still fading out would ignore the
  // request; it opens once the fade has finished instead.
  function showModal(modal) {
    if (modal._isTransitioning && !modal._isShown) {
      modal._element.addEventListener('hidden.bs.modal', () => modal.show(), { once: true });
    } else {
      modal.show();
    }
  }

  function baseID(id) {
    const s = String(id || '');
    return s.endsWith(BETA_SUFFIX) ? s.slice(0, -BETA_SUFFIX.length) : s;
  }

  function newsIdOf(el) {
    const id = Number.parseInt(el.getAttribute('data-news-id'), 10);
    return Number.isNaN(id) || id === 0 ? null : id;
  }

  function vantelo() {
    return {
      view: 'updates',
      products: [],
      _channelPrefs: {},
      settings: { news_always_panel: false, notify_updates: true, highlight_updates: false },
      auth: { logged_in: false, email: '' },
      loginForm: { email: '', password: '' },
      loginError: null,
      loginLoading: false,
      loading: false,
      loadError: null,
      _loadGen: 0,
      installing: null,
      installProgress: restingProgress(),
      installModal: null,
      detailProduct: null,
      detailModal: null,
      detailHistory: [],
      detailHistoryLoading: false,
      detailHistoryError: null,
      _detailHistoryReq: 0,
      newsItems: [],
      newsUnread: 0,
      newsLoading: false,
      newsTagFilter: '',
      _newsOffcanvas: null,
      _newsViewObserver: null,
      _seenNewsViews: new Set(),
      fullscreenItem: null,
      serverUrl: '',
      toast: { show: false, message: '', type: 'success' },
      _toastTimer: null,
      reactions: REACTIONS,

      // ---- start-up ------------------------------------------------------

      async init() {
        const bs = window.bootstrap;
        this.installModal = unobserved(bs.Modal.getOrCreateInstance(document.getElementById('installModal')));
        this.detailModal = unobserved(bs.Modal.getOrCreateInstance(document.getElementById('detailModal')));
        this._newsOffcanvas = unobserved(bs.Offcanvas.getOrCreateInstance(document.getElementById('newsOffcanvas')));

        api.on('install:progress', (ev) => this.onInstallProgress(ev));
        // Highest count announced by a toast since the count was last zero.
        let lastToastedUpdateCount = -1;
        api.on('updates:available', async (count) => {
          const n = Number(count) || 0;
          await this.silentRefreshCatalog();
          if (n > lastToastedUpdateCount) {
            this.showToast(n + ' update' + (n > 1 ? 's' : '') + ' available!', 'success');
            lastToastedUpdateCount = n;
          }
          if (n === 0) lastToastedUpdateCount = 0;
        });
        api.on('news:refresh', () => this.onNewsRefresh());

        document.addEventListener('keydown', (e) => {
          if (e.key === 'Escape') this.closeNewsFullscreen();
        });
        this._interceptMarkdownLinks();

        try {
          this.serverUrl = String((await api.GetServerURL()) || '');
        } catch (_) { /* stays empty */ }
        try {
          const s = await api.GetSettings();
          if (s && typeof s === 'object') this.settings = s;
        } catch (_) { /* initial values stay */ }
        try {
          const prefs = await api.GetChannelPrefs();
          this._channelPrefs = prefs && typeof prefs === 'object' ? prefs : {};
        } catch (_) { /* stays empty */ }
        try {
          this._applyAuth(await api.GetAuthState());
        } catch (_) { /* signed out */ }
        api.RefreshAuthToken().then((a) => this._applyAuth(a), () => {});

        await this.loadCatalog();
        if (this.settings.news_always_panel) await this._loadNewsForPanel();
        else await this.refreshNewsUnread();
      },

      _applyAuth(a) {
        if (!a || typeof a !== 'object') return;
        this.auth = { logged_in: !!a.logged_in, email: a.email || '' };
      },

      // ---- events ----------------------------------------------------------

      onInstallProgress(ev) {
        const e = ev || {};
        this.installProgress = {
          phase: e.phase || '',
          downloaded: Number(e.downloaded) || 0,
          total: Number(e.total) || 0,
          error: e.error || '',
        };
        if (this.installProgress.phase === 'done') {
          this.installing = null;
          this.loadCatalog();
        }
        if (this.installProgress.phase === 'cancelled') {
          this.installing = null;
          this.closeInstallModal();
        }
        // A failure is recognised by its text, whatever the phase.
        if (e.error) this.installing = null;
      },

      onNewsRefresh() {
        if (this.settings.news_always_panel) return this._loadNewsForPanel();
        return this.refreshNewsUnread();
      },

      // ---- toast -----------------------------------------------------------

      showToast(message, type) {
        this.toast = { show: true, message: String(message), type: type || 'success' };
        if (this._toastTimer) clearTimeout(this._toastTimer);
        this._toastTimer = setTimeout(() => {
          this.toast.show = false;
          this._toastTimer = null;
        }, TOAST_MS);
      },

      // ---- formatting --------------------------------------------------------

      formatBytes: fmt.formatBytes,
      escapeHtml: fmt.escapeHtml,
      formatReleaseDate: fmt.formatReleaseDate,

      renderMd(markdown) {
        return md.renderMd(markdown, this.serverUrl);
      },

      // ---- outside links ---------------------------------------------------

      openURL(url) {
        api.OpenURL(url).catch(() => {});
      },
      openPortal() {
        this.openURL(this.serverUrl + '/');
      },
      openPortalHome() {
        this.openURL(this.serverUrl);
      },
      openDocs() {
        this.openURL(DOCS_URL);
      },
      openShop() {
        this.openURL(SHOP_URL);
      },
      openRegistration() {
        api.OpenRegistration().catch(() => {});
      },
      openForgotPassword() {
        this.openURL(this.serverUrl + '/forgot-password');
      },

      // Links in rendered markdown open in the user's browser; the page itself
      // never navigates away.
      _interceptMarkdownLinks() {
        const handler = (e) => {
          const a = e.target && e.target.closest ? e.target.closest('.md-content a') : null;
          if (!a) return;
          e.preventDefault();
          if (e.type === 'auxclick' && e.button !== 1) return;
          const href = (a.getAttribute('href') || '').trim();
          if (/^(https?:|mailto:)/i.test(href)) this.openURL(href);
          else if (/^\/[^/]/.test(href) && this.serverUrl) this.openURL(this.serverUrl.replace(/\/$/, '') + href);
        };
        document.addEventListener('click', handler);
        document.addEventListener('auxclick', handler);
      },

      // ---- catalogue ---------------------------------------------------------

      async loadCatalog() {
        const gen = ++this._loadGen;
        this.loading = true;
        this.loadError = null;
        try {
          const list = await api.GetCatalog();
          if (gen === this._loadGen) this.products = Array.isArray(list) ? list : [];
        } catch (e) {
          if (gen === this._loadGen) this.loadError = api.errorText(e) || 'Failed to load catalog';
        } finally {
          if (gen === this._loadGen) this.loading = false;
        }
      },

      async silentRefreshCatalog() {
        try {
          const list = await api.GetCatalog();
          this.products = Array.isArray(list) ? list : [];
        } catch (_) { /* the list stays as it was */ }
      },

      baseID,

      preferredChannel(id) {
        return this._channelPrefs[baseID(id)] === 'beta' ? 'beta' : 'stable';
      },

      hasBothChannels(id) {
        const base = baseID(id);
        let stable = false;
        let beta = false;
        for (const p of this.products) {
          if (p.id === base) stable = true;
          else if (p.id === base + BETA_SUFFIX) beta = true;
        }
        return stable && beta;
      },

      get visibleProducts() {
        const ids = new Set(this.products.map((p) => p.id));
        return this.products.filter((p) => {
          const base = baseID(p.id);
          if (!(ids.has(base) && ids.has(base + BETA_SUFFIX))) return true;
          const pref = this.preferredChannel(base);
          return p.id === base ? pref === 'stable' : pref === 'beta';
        });
      },

      get updateCount() {
        return this.visibleProducts.filter((p) => p.status === 'update_available').length;
      },

      get updateSummary() {
        const n = this.updateCount;
        if (n > 0) return n + ' update' + (n === 1 ? '' : 's') + ' available';
        if (this.visibleProducts.length > 0) return 'All products up to date';
        return '';
      },

      toggleChannel(id) {
        const base = baseID(id);
        const next = this.preferredChannel(base) === 'beta' ? 'stable' : 'beta';
        this._channelPrefs[base] = next;
        api.SetChannelPref(base, next).catch(() => {});
      },

      async updateAll() {
        const queue = this.visibleProducts.filter((p) => p.status === 'update_available');
        for (const p of queue) {
          await this.startInstall(p);
          if (this.installProgress.error) return;
          await this.loadCatalog();
        }
      },

      actionButtonClass(status) {
        return status === 'up_to_date' ? 'btn-outline-secondary' : 'btn-primary';
      },
      actionIcon(status) {
        if (status === 'up_to_date') return 'bi-check-lg';
        if (status === 'update_available') return 'bi-arrow-up-circle';
        return 'bi-download';
      },
      actionLabel(status) {
        if (status === 'up_to_date') return 'Up to date';
        if (status === 'update_available') return 'Update';
        return 'Install';
      },

      dateCell(p) {
        let text = p.published_at || '';
        if (Number(p.size_bytes) > 0) text += ' \u00B7 ' + fmt.formatBytes(p.size_bytes);
        return text;
      },

      launchShown(p) {
        return !!p.installed_version && baseID(p.id) !== LAUNCHER_ID;
      },

      async launchProduct(p) {
        try {
          await api.Launch(p.launch_exe_path);
        } catch (e) {
          this.showToast('Failed to launch: ' + api.errorText(e), 'error');
        }
      },

      async copyDownloadLink(p) {
        try {
          await api.writeClipboard(p.download_url);
          this.showToast('Download link copied to clipboard', 'success');
        } catch (e) {
          this.showToast('Failed to copy link: ' + api.errorText(e), 'error');
        }
      },

      // ---- install dialog ----------------------------------------------------

      async startInstall(p) {
        this.installing = p.id;
        this.installProgress = { phase: 'downloading', downloaded: 0, total: 0, error: '' };
        showModal(this.installModal);
        try {
          await api.Install(
            p.id, p.name, p.latest_version, p.download_url,
            Array.isArray(p.installer_args) ? p.installer_args : [],
          );
        } catch (e) {
          const text = api.errorText(e);
          if (text.includes('download cancelled') || this.installProgress.phase === 'cancelled') {
            this.closeInstallModal();
          } else {
            // An empty rejection is still a failure and must not leave the
            // dialog spinning.
            this.installProgress.error = text || 'Installation failed';
          }
          this.installing = null;
        }
      },

      async cancelInstall() {
        try {
          await api.CancelInstall();
        } catch (_) { /* the install's own end reports the outcome */ }
      },

      closeInstallModal() {
        this.installModal.hide();
        this.installProgress = restingProgress();
      },

      phaseLabel(phase) {
        if (phase === 'downloading') return 'Downloading...';
        if (phase === 'installing') return 'Installing...';
        return 'Working...';
      },

      downloadPercent() {
        return fmt.percentOf(this.installProgress.downloaded, this.installProgress.total);
      },

      get installTitleState() {
        if (this.installProgress.error) return 'failed';
        if (this.installProgress.phase === 'done') return 'done';
        return 'progress';
      },

      get showDeterminateBar() {
        return this.installProgress.phase === 'downloading' && this.installProgress.total > 0;
      },

      // ---- details dialog ----------------------------------------------------

      async openDetails(p) {
        const req = ++this._detailHistoryReq;
        this.detailProduct = p;
        this.detailHistory = [];
        this.detailHistoryError = null;
        showModal(this.detailModal);
        this.detailHistoryLoading = true;
        try {
          const items = await api.GetReleaseHistory(baseID(p.id), p.latest_channel || 'stable');
          if (req === this._detailHistoryReq) this.detailHistory = Array.isArray(items) ? items : [];
        } catch (e) {
          if (req === this._detailHistoryReq) this.detailHistoryError = api.errorText(e) || 'Failed to load release history';
        } finally {
          if (req === this._detailHistoryReq) this.detailHistoryLoading = false;
        }
      },

      detailActionDisabled() {
        const p = this.detailProduct;
        return !p || p.status === 'up_to_date' || this.installing === p.id;
      },

      installFromDetails() {
        const p = this.detailProduct;
        if (!p) return;
        this.detailModal.hide();
        this.startInstall(p);
      },

      isInstalledRelease(item) {
        return !!this.detailProduct && item.version === this.detailProduct.installed_version;
      },

      // ---- news --------------------------------------------------------------

      get allNewsTags() {
        const seen = new Set();
        const tags = [];
        for (const item of this.newsItems) {
          for (const tag of item.tags || []) {
            if (!seen.has(tag)) {
              seen.add(tag);
              tags.push(tag);
            }
          }
        }
        return tags;
      },

      get filteredNewsItems() {
        const tag = this.newsTagFilter;
        if (!tag) return this.newsItems;
        return this.newsItems.filter((item) => (item.tags || []).includes(tag));
      },

      toggleNewsTag(tag) {
        this.newsTagFilter = this.newsTagFilter === tag ? '' : tag;
      },

      async openNews() {
        if (this.settings.news_always_panel) return;
        this._newsOffcanvas.show();
        await this._loadNewsForPanel();
      },

      async _loadNewsForPanel() {
        this.newsLoading = true;
        try {
          const items = await api.GetNews();
          this.newsItems = Array.isArray(items) ? items : [];
          this.newsUnread = this.newsItems.filter((i) => i.is_new).length;
          const ids = this.newsItems.filter((i) => i.notify).map((i) => i.id);
          if (ids.length > 0) {
            await api.MarkNewsSeen(ids);
            this.newsUnread = 0;
            this.newsItems = this.newsItems.map((i) => ({ ...i, is_new: false }));
          }
          this.queueVisibleNewsViewTracking();
        } catch (_) {
          this.newsItems = [];
        } finally {
          this.newsLoading = false;
        }
      },

      async refreshNewsUnread() {
        try {
          const items = await api.GetNews();
          this.newsUnread = (Array.isArray(items) ? items : []).filter((i) => i.is_new).length;
        } catch (_) { /* the count stays */ }
      },

      reactionCount(item, emoji) {
        const counts = item && item.reaction_counts;
        return counts && Number(counts[emoji]) > 0 ? Number(counts[emoji]) : 0;
      },

      reactionsShown(item) {
        return REACTIONS.filter((e) => this.reactionCount(item, e) > 0);
      },

      async reactToNews(item, emoji) {
        if (!this.auth.logged_in) return;
        const send = item.my_reaction === emoji ? '' : emoji;
        try {
          const r = await api.ReactToNews(item.id, send);
          item.my_reaction = (r && r.my_reaction) || '';
          item.reaction_counts = (r && r.reaction_counts) || {};
        } catch (_) { /* nothing changes */ }
      },

      hasRoleBadge(item) {
        return !!item.min_role && !PUBLIC_ROLES.has(item.min_role);
      },

      roleLabel(role) {
        return ROLE_LABELS[role] || role + ' only';
      },

      roleTooltip(item) {
        return 'This is not visible to the general public \u2014 you\'re seeing it because you have ' +
          item.min_role + ' access';
      },

      ensureNewsViewObserver() {
        if (!this._newsViewObserver) {
          this._newsViewObserver = new IntersectionObserver((entries, observer) => {
            for (const entry of entries) {
              if (!entry.isIntersecting || entry.intersectionRatio < 0.5) continue;
              const id = newsIdOf(entry.target);
              if (id === null || this._seenNewsViews.has(id)) continue;
              this._seenNewsViews.add(id);
              observer.unobserve(entry.target);
              api.RecordNewsView(id).catch(() => {});
            }
          }, { threshold: 0.5 });
        }
        return this._newsViewObserver;
      },

      queueVisibleNewsViewTracking() {
        this.$nextTick(() => {
          const observer = this.ensureNewsViewObserver();
          document.querySelectorAll('.news-item[data-news-id]').forEach((el) => {
            const id = newsIdOf(el);
            if (id === null || this._seenNewsViews.has(id)) observer.unobserve(el);
            else observer.observe(el);
          });
        });
      },

      openNewsFullscreen(item) {
        this.fullscreenItem = item;
        document.getElementById('news-fullscreen-title').textContent = item.title || '';
        let meta = '<span class="fs-date">' + fmt.escapeHtml(item.published_at) + '</span>';
        for (const tag of item.tags || []) {
          meta += '<span class="badge bg-primary bg-opacity-75 fs-tag">' + fmt.escapeHtml(tag) + '</span>';
        }
        document.getElementById('news-fullscreen-meta').innerHTML = meta;
        document.getElementById('news-fullscreen-body').innerHTML = this.renderMd(item.body);
        document.getElementById('news-fullscreen').classList.remove('d-none');
      },

      closeNewsFullscreen() {
        const el = document.getElementById('news-fullscreen');
        if (el) el.classList.add('d-none');
      },

      // ---- settings and account --------------------------------------------

      openSettings() {
        this.view = 'settings';
        return this.loadSettings();
      },

      async loadSettings() {
        try {
          const s = await api.GetSettings();
          if (!s || typeof s !== 'object') throw 'no settings';
          this.settings = s;
          if (this.settings.news_always_panel && this.newsItems.length === 0) await this._loadNewsForPanel();
        } catch (_) {
          this.showToast('Failed to load settings', 'error');
        }
      },

      // The page only ever saves silently: no toast confirms a save.
      async saveSettings(options) {
        void options;
        try {
          await api.SaveSettings(this.settings);
          if (this.settings.news_always_panel && this.newsItems.length === 0) await this._loadNewsForPanel();
        } catch (_) {
          this.showToast('Failed to save settings', 'error');
        }
      },

      async doLogin() {
        const { email, password } = this.loginForm;
        if (!email || !password) return;
        this.loginLoading = true;
        this.loginError = null;
        try {
          try {
            await api.Login(email, password);
          } catch (e) {
            this.loginError = api.errorText(e) || 'Login failed';
            return;
          }
          try {
            this._applyAuth(await api.GetAuthState());
          } catch (_) { /* never fails in practice */ }
          this.loginForm = { email: '', password: '' };
          await this.loadCatalog();
          if (this.settings.news_always_panel) await this._loadNewsForPanel();
          else await this.refreshNewsUnread();
        } finally {
          this.loginLoading = false;
        }
      },

      async doLogout() {
        try {
          await api.Logout();
        } catch (_) {
          this.showToast('Logout failed', 'error');
          return;
        }
        this.auth = { logged_in: false, email: '' };
        await this.loadCatalog();
      },
    };
  }

  document.addEventListener('alpine:init', () => {
    window.Alpine.data('vantelo', vantelo);
  });
})();
