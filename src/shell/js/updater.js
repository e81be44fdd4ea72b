(function () {
  const t = window.__TESSEL__;
  if (!t) return;
  const call = (cmd, args) => t.core.invoke('plugin:updater|' + cmd, args);
  t.updater = {
    check: (options = {}) => call('check', options),
    downloadAndInstall: (rid, onEvent) => {
      const channel = new t.core.Channel(onEvent);
      return call('download_and_install', { rid, onEvent: channel });
    },
  };
})();
