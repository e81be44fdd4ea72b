(function () {
  const t = window.__TESSEL__;
  if (!t) return;
  const call = (cmd, args) => t.core.invoke('plugin:dialog|' + cmd, args);
  // Asking and confirming are message boxes with other buttons.
  const message = (text, options = {}) =>
    call('message', { message: String(text), title: options.title || null, kind: options.kind || null,
                      buttons: options.buttons || 'Ok' });
  t.dialog = {
    message,
    ask: (text, options = {}) => message(text, { ...options, buttons: 'YesNo' }).then((r) => r === 'Yes'),
    confirm: (text, options = {}) => message(text, { ...options, buttons: 'OkCancel' }).then((r) => r === 'Ok'),
    open: (options = {}) => call('open', { options }),
    save: (options = {}) => call('save', { options }),
  };
})();
