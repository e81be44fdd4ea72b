(function () {
  const t = window.__TESSEL__;
  if (!t) return;
  const call = (cmd, args) => t.core.invoke('plugin:opener|' + cmd, args);
  t.opener = {
    openUrl: (url, openWith) => call('open_url', { url, with: openWith || null }),
    openPath: (path, openWith) => call('open_path', { path, with: openWith || null }),
    revealItemInDir: (path) => call('reveal_item_in_dir', { path }),
  };
})();
