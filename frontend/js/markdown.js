// Markdown from the web service (news bodies, release notes) becomes HTML only
// through here: marked with its defaults, then DOMPurify with iframes allowed
// for YouTube embeds alone.
(function () {
  'use strict';

  const YOUTUBE_EMBED = /^https:\/\/(www\.)?(youtube\.com|youtube-nocookie\.com)\//i;
  const ROOT_RELATIVE = /^\/[^/]/;

  const PURIFY_CONFIG = {
    ADD_TAGS: ['iframe'],
    ADD_ATTR: ['allowfullscreen', 'frameborder', 'allow'],
  };

  function renderMd(markdown, serverUrl) {
    if (!markdown) return '';
    const base = String(serverUrl || '').replace(/\/$/, '');
    const html = window.marked.parse(String(markdown));

    const purify = window.DOMPurify;
    // Foreign frames go with everything inside them.
    purify.addHook('uponSanitizeElement', (node, data) => {
      if (data.tagName !== 'iframe') return;
      const src = node.getAttribute('src') || '';
      if (!YOUTUBE_EMBED.test(src) && node.parentNode) node.parentNode.removeChild(node);
    });
    // Upload paths on the service are written relative to its root.
    purify.addHook('afterSanitizeAttributes', (node) => {
      if (!base || !node.hasAttribute || !node.hasAttribute('src')) return;
      const src = node.getAttribute('src');
      if (ROOT_RELATIVE.test(src)) node.setAttribute('src', base + src);
    });
    try {
      return purify.sanitize(html, PURIFY_CONFIG);
    } finally {
      purify.removeHook('afterSanitizeAttributes');
      purify.removeHook('uponSanitizeElement');
    }
  }

  window.vanteloMarkdown = Object.freeze({ renderMd });
})();
