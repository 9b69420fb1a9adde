// The news list and the reactions bar appear in more than one place. Their
// markup lives once in <template> elements; every element that names one in
// data-include receives a copy before the page's bindings start.
(function () {
  'use strict';

  function expand(root, depth) {
    if (depth > 8) return;
    root.querySelectorAll('[data-include]').forEach((slot) => {
      const tpl = document.getElementById(slot.getAttribute('data-include'));
      slot.removeAttribute('data-include');
      if (!tpl) return;
      slot.appendChild(tpl.content.cloneNode(true));
      expand(slot, depth + 1);
    });
    // Slots inside <template> contents (lists repeated per item) are reached
    // through .content.
    root.querySelectorAll('template').forEach((t) => expand(t.content, depth + 1));
  }

  expand(document, 0);
})();
