// Links that ask for a new window go to the opener instead of opening in the webview.
(function () {
  'use strict';
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!link || !link.href) return;
    if (!(link.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    const t = window.__TESSEL__;
    if (t) t.core.invoke('plugin:opener|open_url', { url: link.href }).catch(() => {});
  });
})();
