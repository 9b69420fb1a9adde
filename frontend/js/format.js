// Small formatting helpers shared by the cards, the install dialog and the
// release history.
(function () {
  'use strict';

  const KB = 1024;
  const MB = 1024 * 1024;

  // toFixed picks the nearer tenth and, for an exact half, the larger one.
  function formatBytes(n) {
    const size = Number(n);
    if (!size) return '';
    if (size < MB) return (size / KB).toFixed(1) + ' KB';
    return (size / MB).toFixed(1) + ' MB';
  }

  function percentOf(downloaded, total) {
    const t = Number(total) || 0;
    if (t === 0) return 0;
    return Math.round(((Number(downloaded) || 0) / t) * 100);
  }

  // Release dates are full timestamps; they show in the local zone as
  // "5 Mar 2025".
  function formatReleaseDate(ts) {
    if (!ts) return '';
    const d = new Date(ts);
    if (Number.isNaN(d.getTime())) return String(ts);
    return d.toLocaleDateString('en-AU', { day: 'numeric', month: 'short', year: 'numeric' });
  }

  function escapeHtml(value) {
    if (value === undefined || value === null) return '';
    return String(value)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;')
      .replace(/'/g, '&#39;');
  }

  window.vanteloFormat = Object.freeze({ formatBytes, percentOf, formatReleaseDate, escapeHtml });
})();
