(function () {
  const t = window.__TESSEL__;
  if (!t) return;
  const call = (cmd, args) => t.core.invoke('plugin:deep-link|' + cmd, args);
  t.deepLink = {
    getCurrent: () => call('get_current'),
    isRegistered: (protocol) => call('is_registered', { protocol }),
    register: (protocol) => call('register', { protocol }),
    unregister: (protocol) => call('unregister', { protocol }),
    onOpenUrl: (handler) => t.event.listen('deep-link://new-url', (e) => handler(e.payload)),
  };
})();
