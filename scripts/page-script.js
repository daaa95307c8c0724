// The page-side half of the desktop shell. It runs in the main frame of every document, after
// the start-up values and before the page's own scripts, and answers the message protocols that
// the platform's panels already speak with whatever frame hosts them. A top-level document is
// its own parent, so a panel posting to window.parent posts to this window: panels run unchanged.
//
// Three independent sections, sharing no variables. The build writes the platform domain into
// each PLATFORM_DOMAIN line below.

// Speech bridge: "kovra.tts.*" messages spoken through the host's speech commands.
(function () {
  'use strict';
  if (window.__KOVRA_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__KOVRA_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__KOVRA_DESKTOP__ = true;

  const PLATFORM_DOMAIN = '@KOVRA_PLATFORM_DOMAIN@';
  const TEXT_LIMIT = 400; // UTF-16 code units
  // The public page interface only: speech is no business of the internal one.
  const shell = () => window.__WSHELL__;

  let probed = false;
  let available = false;

  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    let host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    // Scheme and port do not matter: the platform serves its frames from many of both.
    return host === PLATFORM_DOMAIN || host.endsWith('.' + PLATFORM_DOMAIN) ||
      host === 'localhost' || host === '127.0.0.1';
  }

  // What the host's command call returns, or null when there is none to call.
  function call(command, args) {
    try {
      const api = shell();
      return api && typeof api.invoke === 'function' ? api.invoke(command, args) : null;
    } catch (e) {
      return null;
    }
  }

  function ignore(result) {
    if (result && typeof result.then === 'function') result.then(undefined, () => {});
  }

  // Asks the host once per document; until that answer is in, the host counts as mute.
  function probeNativeTts() {
    if (probed) return Promise.resolve(available);
    probed = true;
    const pending = call('tts_available', {});
    if (!pending || typeof pending.then !== 'function') {
      available = false;
      return Promise.resolve(false);
    }
    return Promise.resolve(pending).then(
      (result) => (available = !!result),
      () => (available = false));
  }

  window.addEventListener('message', (event) => {
    const data = event.data;
    if (!data || typeof data.type !== 'string' || !data.type.startsWith('kovra.tts.')) return;
    if (!isTrustedOrigin(event.origin)) return;

    switch (data.type) {
      case 'kovra.tts.speak': {
        const text = typeof data.text === 'string' ? data.text.slice(0, TEXT_LIMIT).trim() : '';
        if (!text) return;
        const lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
        const rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
        probeNativeTts().then((ok) => {
          if (ok) ignore(call('tts_speak', { text, lang, rate }));
        });
        return;
      }
      case 'kovra.tts.stop':
        // A stop never probes: a host not known to speak has nothing to stop.
        if (available) ignore(call('tts_stop', {}));
        return;
      case 'kovra.tts.ping': {
        const source = event.source || window;
        // An opaque origin cannot be named as a target.
        const target = event.origin === 'null' ? '*' : event.origin;
        probeNativeTts().then((ok) => {
          if (!ok) return; // no pong: the page keeps its own speech
          try {
            source.postMessage({ type: 'kovra.tts.pong' }, target);
          } catch (e) {
            // the asking frame went away or cannot be reached
          }
        });
        return;
      }
      default:
        return; // our own pong among them
    }
  });
})();

// Launcher scope guard: keeps a window on its panel. A document of the panel's origin that is
// the platform's launcher entry page, or was reached from it, goes back to the start address.
(function () {
  'use strict';
  if (window.__KV_SCOPE_GUARD__) return;
  window.__KV_SCOPE_GUARD__ = true;

  // Sign-in and hand-off addresses carry one of these and must reach their page.
  const KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'kovra_sso', 'signin', 'login', 'ticket'];
  const BOUNCE_KEY = 'kovra.scope.bounce';
  const BOUNCE_WINDOW_MS = 15000;
  const MAX_RECORD_BOUNCES = 3;
  const MAX_ADDRESS_BOUNCES = 2;

  function isLauncherEntry(path) {
    return path === '' || path === '/' || path === '/index.html' || path === '/index.htm' ||
      path === '/home';
  }

  // The address to go back to, or '' to leave the window alone. Pure: no storage, no navigation.
  function scopeTarget(start, here, ref) {
    let startUrl;
    let hereUrl;
    try {
      startUrl = new URL(start);
      hereUrl = new URL(here);
    } catch (e) {
      return '';
    }
    if (hereUrl.origin !== startUrl.origin) return '';

    const panel = /^\/app\/[^/]+/.exec(startUrl.pathname);
    if (!panel) return '';
    const ownPath = panel[0];
    if (ownPath === '/app/browser') return ''; // the browser panel may open any page
    if (hereUrl.pathname === ownPath || hereUrl.pathname.startsWith(ownPath + '/')) return '';
    if (KEEP_PARAMS.some((key) => hereUrl.searchParams.has(key))) return '';

    if (isLauncherEntry(hereUrl.pathname)) return startUrl.href;
    if (ref) {
      let refUrl = null;
      try {
        refUrl = new URL(ref);
      } catch (e) {
        // an unreadable referrer counts as none
      }
      if (refUrl && refUrl.origin === startUrl.origin && isLauncherEntry(refUrl.pathname)) {
        return startUrl.href;
      }
    }
    return '';
  }

  window.__kvScopeTarget = scopeTarget;

  // Nothing here may break a page.
  try {
    if (window.top !== window) return;
    const start = window.__KV_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    const here = location.href;
    let ref = '';
    try {
      ref = String(document.referrer || '');
    } catch (e) {
      ref = '';
    }
    const target = scopeTarget(start, here, ref);
    if (!target) return;

    // A bounce counter in session storage stops a page that sends us back from looping forever.
    try {
      let n = 0;
      const stored = sessionStorage.getItem(BOUNCE_KEY);
      if (stored) {
        const record = JSON.parse(stored);
        if (record && typeof record.t === 'number' && Date.now() - record.t < BOUNCE_WINDOW_MS &&
            typeof record.n === 'number') {
          n = record.n | 0;
        }
      }
      if (n >= MAX_RECORD_BOUNCES) return;
      sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: Date.now() }));
      location.replace(target);
    } catch (e) {
      // Storage refused or its item unreadable: count the bounces in the address instead.
      const mark = /[?&]kvb=(\d+)/.exec(here);
      const seen = mark ? Number(mark[1]) | 0 : 0;
      if (seen >= MAX_ADDRESS_BOUNCES) return;
      try {
        const next = new URL(target);
        next.searchParams.set('kvb', String(seen + 1));
        location.replace(next.href);
      } catch (e2) {
        // leave the window where it is
      }
    }
  } catch (e) {
    // leave the window where it is
  }
})();

// App-store installer bridge: the app-store page posts install requests to its own window; we
// download the package with the page's credentials, stream it to the host in base64 chunks,
// have the host install it, and post every answer back.
//
// The host keeps a single app-store upload, so installs run one at a time, in the order asked,
// across every bridge of the origin (a Web Lock; within this document alone where there are none).
(function () {
  'use strict';
  const PLATFORM_DOMAIN = '@KOVRA_PLATFORM_DOMAIN@';
  const publicShell = () => window.__WSHELL__;
  const internalShell = () => window.__WSHELL_INTERNALS__;

  const path = location.pathname;
  if (path !== '/app/dravik-desktop' && !path.startsWith('/app/dravik-desktop/')) return;
  if (!publicShell() && !internalShell()) return;

  const CHUNK_BYTES = 2 << 20;  // fewer, larger chunk calls; the host holds one at a time
  const SLICE_BYTES = 32768;    // fromCharCode.apply takes the bytes as arguments, and those are few
  const PROGRESS_MS = 500;
  const SIZE_TOLERANCE = 4096;  // a catalogue size may be a little off
  const REFUSED = 'not a Kovra address';
  const LOCK = 'kovra.dravik.install';
  const FRAME_MS = 10000;

  const origin = location.origin;
  const jobs = new Map(); // key -> job
  let running = null;     // the job of this document that holds the host's upload, if any
  let queue = Promise.resolve(); // the turn of this document's jobs where there are no Web Locks

  const escapedDomain = PLATFORM_DOMAIN.replace(/[.*+?^$()|[\]{}\\]/g, '\\$&');
  // https, the platform domain or any subdomain, no user or port, then the path at once.
  const KOVRA_ADDRESS = new RegExp('^https://(?:[a-z0-9-]+\\.)*' + escapedDomain + '/', 'i');
  // The same test, for every address a download is redirected to: the browser applies it before
  // it sends the redirected request, so no request leaves the platform.
  const CONNECT_POLICY = 'connect-src https://' + PLATFORM_DOMAIN + ' https://*.' + PLATFORM_DOMAIN;

  // The public page interface when there is one, else the internal one.
  function inv(command, args) {
    try {
      for (const api of [publicShell(), internalShell()]) {
        if (api && typeof api.invoke === 'function') return Promise.resolve(api.invoke(command, args || {}));
      }
      return Promise.reject(new Error('no shell'));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function reply(fields) {
    try {
      window.postMessage(Object.assign({ kovraDravikReply: 1 }, fields), origin);
    } catch (e) {
      // nobody to tell
    }
  }

  function b64(bytes) {
    let binary = '';
    for (let at = 0; at < bytes.length; at += SLICE_BYTES) {
      binary += String.fromCharCode.apply(null, bytes.subarray(at, at + SLICE_BYTES));
    }
    return btoa(binary);
  }

  // The address's last segment; the host cleans it and checks its suffix.
  function fileName(address, key) {
    const noQuery = address.split('?')[0];
    const last = noQuery.slice(noQuery.lastIndexOf('/') + 1);
    return decodeURIComponent(last || key + '.exe');
  }

  // Runs `work` once every earlier install, of this document or another of the origin, has ended.
  // A job cancelled while it waits gives up its turn.
  function inTurn(job, work) {
    const locks = navigator.locks;
    if (locks && typeof locks.request === 'function') {
      const options = job.abort ? { signal: job.abort.signal } : {};
      return locks.request(LOCK, options, work);
    }
    const turn = queue.then(work);
    queue = turn.then(() => {}, () => {});
    return turn;
  }

  // A hidden frame of this document's origin under the connect policy above; the download is
  // fetched through it, so it carries the page's credentials and every redirect is tested.
  async function fetcher(job) {
    const frame = document.createElement('iframe');
    frame.hidden = true;
    frame.style.display = 'none';
    const meta = '<meta http-equiv="Content-Security-Policy" content="' + CONNECT_POLICY + '">';
    frame.srcdoc = meta;
    // A frame that never loads (a page that removes it, say) must not hold up the installs behind.
    const loaded = new Promise((resolve, reject) => {
      frame.addEventListener('load', resolve, { once: true });
      setTimeout(() => reject(new Error('no download frame')), FRAME_MS);
      if (job.abort) job.abort.signal.addEventListener('abort', () => reject(new Error('cancelled')), { once: true });
    });
    document.documentElement.appendChild(frame);
    job.frame = frame;
    await loaded;
    const view = frame.contentWindow;
    if (!view || typeof view.fetch !== 'function') throw new Error('no download frame');
    view.document.addEventListener('securitypolicyviolation', () => {
      job.refused = true;
    });
    return view;
  }

  // Waits a moment for the policy's report, which may trail the failed fetch. The timers are
  // this window's: a frame that the page has removed runs none.
  async function refusedBy(job) {
    for (let i = 0; i < 3 && !job.refused; i++) {
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    return job.refused;
  }

  async function download(job, address) {
    const view = await fetcher(job);
    try {
      const response = await view.fetch(address, {
        credentials: 'include',
        signal: job.abort ? job.abort.signal : undefined,
      });
      if (!KOVRA_ADDRESS.test(response.url || address)) throw new Error(REFUSED);
      return response;
    } catch (error) {
      if (!job.cancelled && await refusedBy(job)) throw new Error(REFUSED);
      throw error;
    }
  }

  async function run(job, request, address) {
    const key = job.key;
    if (job.cancelled) throw new Error('cancelled');
    const filename = fileName(address, key);
    reply({ op: 'state', key, state: 'downloading' });
    const response = await download(job, address);
    if (!response.ok || !response.body) throw new Error('download ' + response.status);
    const total = Number(response.headers.get('Content-Length')) || Number(request.size) || 0;

    let received = 0;
    let lastAt = performance.now();
    let lastCount = 0;
    let buffer = [];
    let buffered = 0;

    // One chunk call in flight at a time: the next read waits for it.
    const flush = async () => {
      if (!buffer.length) return;
      const joined = new Uint8Array(buffered);
      let at = 0;
      for (const piece of buffer) {
        joined.set(piece, at);
        at += piece.length;
      }
      buffer = [];
      buffered = 0;
      await inv('kovra_dravik_chunk', { data: b64(joined) });
    };

    job.host = 'begun';
    await inv('kovra_dravik_begin', { filename, total: total || null });
    job.owns = true;
    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (job.cancelled) throw new Error('cancelled');
      if (done) {
        await flush();
        break;
      }
      buffer.push(value);
      buffered += value.length;
      received += value.length;
      const now = performance.now();
      if (now - lastAt >= PROGRESS_MS) {
        const rate = (received - lastCount) * 1000 / (now - lastAt);
        lastAt = now;
        lastCount = received;
        reply({ op: 'progress', key, received, total, rate });
      }
      if (buffered >= CHUNK_BYTES) await flush();
    }
    reply({ op: 'progress', key, received, total: total || received, rate: 0 });

    reply({ op: 'state', key, state: 'verifying' });
    const size = Number(request.size) || 0;
    if (size && Math.abs(received - size) > SIZE_TOLERANCE) {
      throw new Error('size differs from the catalogue');
    }

    reply({ op: 'state', key, state: 'installing' });
    job.host = 'installing'; // the host takes the upload out of its slot
    const result = await inv('kovra_dravik_install', { kind: request.kind || null });
    job.owns = false;
    end(job);
    if (result && typeof result === 'object' && result.exit === 0) {
      reply({ op: 'state', key, state: 'installed', path: typeof result.path === 'string' ? result.path : '' });
    } else {
      const code = result != null && result.exit != null ? result.exit : '?';
      reply({ op: 'state', key, state: 'failed', reason: 'installer exit ' + code });
    }
  }

  async function install(request) {
    const key = request.key;
    const raw = request.url == null ? '' : String(request.url);
    let address = raw;
    try {
      address = new URL(raw, location.href).href;
    } catch (e) {
      // tested as given
    }
    if (!KOVRA_ADDRESS.test(address)) {
      reply({ op: 'state', key, state: 'failed', reason: REFUSED });
      return;
    }

    const job = {
      key,
      cancelled: false,
      abort: typeof AbortController === 'function' ? new AbortController() : null,
      host: 'none', // 'begun' once begin is sent, 'installing' once install is, 'dropped'
      owns: false,  // the host's upload is this job's: from begin's answer to install's
      refused: false,
      frame: null,
    };
    jobs.set(key, job);
    try {
      await inTurn(job, async () => {
        running = job;
        try {
          await run(job, request, address);
        } catch (error) {
          await fail(job, error);
        } finally {
          running = null;
          end(job);
        }
      });
    } catch (error) {
      // cancelled before its turn came
      await fail(job, error);
    }
  }

  // Ends a job that failed: drops its own upload at the host (never another job's), then says why.
  async function fail(job, error) {
    const cancelled = job.cancelled;
    end(job);
    const dropping = job.owns ? inv('kovra_dravik_cancel', {}).catch(() => {}) : null;
    job.owns = false;
    const reason = error && typeof error.message === 'string' && error.message ? error.message : String(error);
    reply({ op: 'state', key: job.key, state: cancelled ? 'cancelled' : 'failed', reason });
    // The next install begins only once the host has dropped this one.
    if (dropping) await dropping;
  }

  // A newer install under the same key keeps its entry.
  function end(job) {
    if (jobs.get(job.key) === job) jobs.delete(job.key);
    if (job.frame) {
      job.frame.remove();
      job.frame = null;
    }
  }

  function cancel(job) {
    job.cancelled = true;
    if (job.abort) {
      try {
        job.abort.abort();
      } catch (e) {
        // already settled
      }
    }
  }

  window.addEventListener('message', (event) => {
    const data = event.data;
    // Our own replies carry kovraDravikReply instead, and frames of the page are not heard.
    if (event.source !== window || !data || data.kovraDravik !== 1) return;

    switch (data.op) {
      case 'hello':
        reply({ op: 'hello', ok: true });
        return;
      case 'installed': {
        const id = data.id;
        inv('kovra_dravik_installed', {}).then(
          (apps) => reply({ op: 'installed', id, apps: apps || [] }),
          () => reply({ op: 'installed', id, apps: [] }));
        return;
      }
      case 'launch': {
        const id = data.id;
        inv('kovra_dravik_launch', { path: data.path ? String(data.path) : '' }).then(
          () => reply({ op: 'launched', id }),
          (error) => reply({ op: 'launched', id, error: String(error) }));
        return;
      }
      case 'cancel': {
        const job = jobs.get(data.key);
        if (job) cancel(job);
        return;
      }
      case 'install':
        install(data);
        return;
      default:
        return;
    }
  });

  // A document that goes away mid-install takes its upload with it: the host would otherwise
  // keep it pending, half written, for whoever begins next. An upload handed to the install is
  // the host's already.
  window.addEventListener('pagehide', (event) => {
    const job = running;
    if (!job || !event.isTrusted) return;
    cancel(job);
    if (job.host === 'begun') inv('kovra_dravik_cancel', {}).catch(() => {});
    job.host = 'dropped';
    job.owns = false;
  });

  // Unprompted, so the page learns at once that it runs inside the shell; it may ask again.
  reply({ op: 'hello', ok: true });
})();
