// Tessel: a page of the shell's own origin never runs inside a frame of another origin,
// where it would keep the whole bridge under a foreign page's control. The page's policy
// says so ("frame-ancestors 'self'"), but WebKit checks that directive only for documents
// that come through its network process, which the shell's own scheme never does; so this
// script, first of all at the start of every document, stops such a document before any
// of its content is parsed.
(function () {
  'use strict';
  if (location.protocol !== 'shell:' || window === window.top) return;
  const own = location.origin;
  if (Array.from(location.ancestorOrigins).every((origin) => origin === own)) return;
  window.stop();
})();
