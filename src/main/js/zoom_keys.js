// The keypad's plus never reaches a menu accelerator (the menu layer reads it as the
// main-row "+"), so Ctrl or Meta with keypad plus asks the native side for one zoom step.
(function () {
  if (window.__KORVO_ZOOM_FIX__) return;
  window.__KORVO_ZOOM_FIX__ = true;
  document.addEventListener('keydown', function (e) {
    if (e.code !== 'NumpadAdd' || !(e.ctrlKey || e.metaKey) || e.altKey) return;
    e.preventDefault();
    e.stopPropagation();
    var t = window.__TESSEL__;
    if (t && t.core) t.core.invoke('zoom_in').catch(function () {});
  }, true);
})();
