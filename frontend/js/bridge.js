// The one way the page reaches the back end. The desktop shell injects
// window.backend before any page script runs; everything else in the page
// calls the bound methods through window.vanteloBackend by name.
(function () {
  'use strict';

  const METHODS = [
    'GetCatalog', 'GetReleaseHistory',
    'GetSettings', 'SaveSettings', 'SetChannelPref', 'GetChannelPrefs', 'GetInstalledProducts',
    'Install', 'CancelInstall', 'Launch',
    'GetAuthState', 'RefreshAuthToken', 'Login', 'Logout', 'GetServerURL', 'OpenURL', 'OpenRegistration',
    'GetNews', 'MarkNewsSeen', 'RecordNewsView', 'ReactToNews',
  ];

  function shell() {
    const b = window.backend;
    if (!b || typeof b.call !== 'function') {
      throw 'backend unavailable';
    }
    return b;
  }

  // Arguments cross the bridge as JSON; reactive proxies from the page's
  // state are turned into plain values first so any transport can carry them.
  function plain(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  const api = {};
  for (const method of METHODS) {
    api[method] = async (...args) => shell().call(method, ...args.map(plain));
  }

  api.on = (event, handler) => {
    const b = window.backend;
    if (b && typeof b.on === 'function') b.on(event, handler);
  };

  api.writeClipboard = async (text) => {
    const b = window.backend;
    if (b && typeof b.writeClipboard === 'function') return b.writeClipboard(String(text));
    if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(String(text));
    throw 'clipboard unavailable';
  };

  // The text a rejection carries: the back end rejects with the error text
  // itself; anything else (a thrown Error, nothing at all) is reduced to text.
  api.errorText = (reason) => {
    if (reason === undefined || reason === null) return '';
    if (typeof reason === 'string') return reason;
    if (typeof reason === 'object' && typeof reason.message === 'string') return reason.message;
    return String(reason);
  };

  window.vanteloBackend = Object.freeze(api);
})();
