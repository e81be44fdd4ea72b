// The page's alert and confirm become native message dialogs.
(function () {
  'use strict';
  const t = window.__TESSEL__;
  if (!t) return;
  window.alert = function (message) {
    t.core.invoke('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = function (message) {
    return t.core.invoke('plugin:dialog|confirm', { message: String(message) });
  };
})();
