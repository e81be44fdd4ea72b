// The stand-in page: shows the version and licence, the daemon's state and the events
// it receives, and lets a person try commands.
const invoke = (command, args = {}) => {
  const core = window.__TESSEL__ && window.__TESSEL__.core;
  if (!core) return Promise.reject('the page API is not available');
  return core.invoke(command, args);
};

const $ = (id) => document.getElementById(id);
const show = (el, value, failed = false) => {
  el.textContent = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  el.classList.toggle('error', failed);
};

async function loadAbout() {
  try {
    const about = await invoke('desktop_about');
    $('version').textContent = `version ${about.version}`;
    const notice = about.notices && about.notices[0];
    show($('licence'), notice && notice.text != null ? notice.text : 'No licence text was found.');
  } catch (e) {
    show($('licence'), String(e), true);
  }
}

async function askDaemon() {
  try {
    show($('daemon'), await invoke('daemon_status'));
  } catch (e) {
    show($('daemon'), String(e), true);
  }
}

function logEvent(name, payload) {
  const li = document.createElement('li');
  li.textContent = `${new Date().toLocaleTimeString()} ${name} ${JSON.stringify(payload)}`;
  $('events').prepend(li);
}

async function listen() {
  const ev = window.__TESSEL__ && window.__TESSEL__.event;
  if (!ev) return;
  for (const name of ['chat://frame', 'chat://error', 'updater://available', 'korvo-install-log']) {
    try {
      await ev.listen(name, (e) => logEvent(e.event, e.payload));
    } catch (e) {
      logEvent('listen failed', String(e));
    }
  }
}

$('daemon-refresh').addEventListener('click', askDaemon);
$('invoke').addEventListener('submit', async (e) => {
  e.preventDefault();
  let args = {};
  const text = $('args').value.trim();
  try {
    if (text) args = JSON.parse(text);
  } catch (err) {
    show($('answer'), `arguments are not JSON: ${err.message}`, true);
    return;
  }
  try {
    show($('answer'), await invoke($('command').value.trim(), args));
  } catch (err) {
    show($('answer'), String(err), true);
  }
});

loadAbout();
listen();
