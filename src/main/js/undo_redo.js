// The webview leaves undo and redo to the program; plain text fields get them here.
// Rich-text editors keep their own history and key bindings and are left alone.
(function () {
  if (window.__KORVO_LINUX_EDIT_FIX__) return;
  window.__KORVO_LINUX_EDIT_FIX__ = true;
  document.addEventListener('keydown', function (e) {
    if (!e.ctrlKey || e.metaKey || e.altKey) return;
    var command;
    if (e.code === 'KeyZ') command = e.shiftKey ? 'redo' : 'undo';
    else if (e.code === 'KeyY') command = 'redo';
    else return;
    var target = e.target;
    if (!target || (target.tagName !== 'TEXTAREA' && target.tagName !== 'INPUT')) return;
    e.preventDefault();
    e.stopPropagation();
    document.execCommand(command);
  }, true);
})();
