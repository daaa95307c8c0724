// Scenarios of the app-store page (?scenario=...), driving the installer bridge through its
// message protocol against the fake page interface.
const fake = window.__fake;
const query = new URLSearchParams(location.search);
const replies = () => fake.messages.filter((m) => m.data && 'kovraDravikReply' in m.data)
  .map((m) => m.data);
// The app-store page posts its requests to its own window.
const ask = (request) => window.postMessage({ kovraDravik: 1, ...request }, '*');
const settled = (key) => replies().find((r) => r.key === key && r.op === 'state' &&
  ['installed', 'failed', 'cancelled'].includes(r.state));
const later = (ms, value) => new Promise((resolve) => setTimeout(() => resolve(value), ms));
const decoded = (data) => Uint8Array.from(atob(data), (c) => c.charCodeAt(0));

// What the host saw of a call; chunks by their decoded size.
function seen(call) {
  if (call.command !== 'kovra_dravik_chunk') return call;
  const data = call.args.data;
  return { command: call.command, args: { bytes: decoded(data).length, padded: data.length % 4 === 0 } };
}

const hostAnswers = {
  kovra_dravik_begin: (args) => '/tmp/kovra-dravik/' + args.filename,
  kovra_dravik_chunk: () => 0,
  kovra_dravik_cancel: () => null,
  kovra_dravik_install: () => ({ exit: 0 }),
};

// The host's one app-store upload, as the host keeps it: a begin replaces it, chunks append to
// it, an install takes it out and answers where the bytes went. Slow chunks give overlapping
// installs every chance to collide.
function slotHost(chunkMs = 50) {
  let slot = null;
  const files = {};
  const answers = {
    kovra_dravik_begin: (args) => { slot = { name: args.filename, total: args.total, pieces: [] }; return '/t/' + args.filename; },
    kovra_dravik_chunk: (args) => {
      if (!slot) throw 'no download in progress';
      const bytes = decoded(args.data);
      const mine = slot;
      return later(chunkMs).then(() => { mine.pieces.push(bytes); return 0; });
    },
    kovra_dravik_cancel: () => { slot = null; return null; },
    kovra_dravik_install: async () => {
      if (!slot) throw 'no download in progress';
      const taken = slot;
      slot = null;
      const size = taken.pieces.reduce((n, p) => n + p.length, 0);
      if (taken.total && taken.total !== size) throw 'incomplete download';
      files[taken.name] = await sha256(taken.pieces);
      return { exit: 0, path: '/home/u/Applications/' + taken.name };
    },
  };
  return { answers, files, pending: () => slot && slot.name };
}

async function sha256(pieces) {
  const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) { all.set(p, at); at += p.length; }
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', all));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The host calls in their order, and the state replies in theirs (the order they were posted).
function timeline() {
  return {
    calls: fake.calls.map((c) => c.command.replace('kovra_dravik_', '') +
      (c.command === 'kovra_dravik_begin' ? ' ' + c.args.filename : '')),
    states: replies().filter((r) => r.op === 'state').map((r) => r.key + ':' + r.state),
  };
}

// One install to its end; `during` runs once it is under way.
async function install(key, request, answers = {}, during = null) {
  Object.assign(fake.answers, hostAnswers, answers);
  const from = fake.calls.length;
  ask({ op: 'install', key, ...request });
  if (during) await during(from);
  await lab.until(() => settled(key), 'the end of ' + key);
  return { replies: replies().filter((r) => r.key === key), calls: fake.calls.slice(from).map(seen) };
}

// Waits for a call of `command` among those made since call number `from`.
const callMade = (command, from) => lab.until(
  () => fake.calls.slice(from).some((c) => c.command === command), command);

const scenarios = {
  async together() {
    const host = slotHost();
    Object.assign(fake.answers, host.answers);
    const sized = query.get('sized') === '1';
    ask({ op: 'install', key: 'a', url: '/files/Kovra-A-1.0.AppImage', ...(sized ? { size: Number(query.get('a')) } : {}) });
    ask({ op: 'install', key: 'b', url: '/files/Kovra-B-1.0.AppImage', ...(sized ? { size: Number(query.get('b')) } : {}) });
    await lab.until(() => settled('a') && settled('b'), 'both ends', 20000);
    return { a: replies().filter((r) => r.key === 'a'), b: replies().filter((r) => r.key === 'b'),
             files: host.files, pending: host.pending(), timeline: timeline() };
  },

  async beside() {
    const host = slotHost(150);
    Object.assign(fake.answers, host.answers);
    ask({ op: 'install', key: 'run', url: '/files/Kovra-A-1.0.AppImage' });
    await callMade('kovra_dravik_chunk', 0);
    ask({ op: 'install', key: 'missing', url: '/files/missing.deb' });
    ask({ op: 'install', key: 'escape', url: '/files/bad%E0.deb' });
    ask({ op: 'install', key: 'refused', url: 'https://app.kovra.test:8443/a.deb' });
    ask({ op: 'install', key: 'waiting', url: '/files/tool.deb' });
    ask({ op: 'cancel', key: 'waiting' });
    ask({ op: 'install', key: 'after', url: '/files/Kovra-B-1.0.AppImage' });
    await lab.until(() => ['run', 'missing', 'escape', 'refused', 'waiting', 'after'].every(settled),
      'every end', 20000);
    const out = { files: host.files, pending: host.pending(), timeline: timeline() };
    for (const key of ['run', 'missing', 'escape', 'refused', 'waiting', 'after']) {
      out[key] = replies().filter((r) => r.key === key);
    }
    return out;
  },

  async removed() {
    // A page that rebuilds its document takes the download frame with it.
    const host = slotHost(150);
    Object.assign(fake.answers, host.answers);
    ask({ op: 'install', key: 'gone', url: '/files/Kovra-Slow-1.0.AppImage' });
    await callMade('kovra_dravik_chunk', 0);
    document.querySelectorAll('iframe').forEach((frame) => frame.remove());
    ask({ op: 'install', key: 'next', url: '/files/Kovra-B-1.0.AppImage' });
    await lab.until(() => settled('gone') && settled('next'), 'both ends', 20000);
    return { gone: replies().filter((r) => r.key === 'gone'), next: replies().filter((r) => r.key === 'next'),
             files: host.files, pending: host.pending(), timeline: timeline() };
  },

  async redirects() {
    const host = slotHost(0);
    Object.assign(fake.answers, host.answers);
    const out = {};
    for (const [key, url] of JSON.parse(query.get('cases'))) {
      const from = fake.calls.length;
      ask({ op: 'install', key, url });
      await lab.until(() => settled(key), key);
      out[key] = { replies: replies().filter((r) => r.key === key),
                   calls: fake.calls.slice(from).map((c) => c.command) };
    }
    out.files = host.files;
    return out;
  },

  async leave() {
    const host = slotHost(0);
    Object.assign(fake.answers, host.answers, {
      // The page leaves while the host still writes the chunk: its answer never comes back.
      kovra_dravik_chunk: () => new Promise(() => {}),
      kovra_dravik_cancel: (args) => {
        navigator.sendBeacon('/report', JSON.stringify({ name: 'left', ok: true, result: { cancel: args } }));
        return host.answers.kovra_dravik_cancel(args);
      },
    });
    ask({ op: 'install', key: 'long', url: '/files/Kovra-Long-1.0.AppImage' });
    await callMade('kovra_dravik_chunk', 0);
    const calls = fake.calls.map((c) => c.command);
    navigator.sendBeacon('/report', JSON.stringify({ name: 'leaving', ok: true, result: calls }));
    location.href = '/app/themes';
    return calls;
  },

  async activation() {
    fake.answers.kovra_dravik_installed = () => [{ key: 'a' }];
    await lab.sleep(300);
    ask({ op: 'hello' });
    ask({ op: 'installed', id: 'i1' });
    await lab.sleep(700);
    return { replies: replies(), calls: fake.calls.map((c) => c.command) };
  },

  async protocol() {
    const apps = [{ key: 'Editor.AppImage', location: '/home/u/Applications/Editor.AppImage',
                    name: 'Editor', version: '' }];
    const answers = [() => apps, () => null, () => false, () => { throw 'worker'; }];
    const ids = [1, 'two', { deep: [3] }, 4];
    for (let i = 0; i < ids.length; i++) {
      fake.answers.kovra_dravik_installed = answers[i];
      ask({ op: 'installed', id: ids[i] });
      await lab.until(() => replies().filter((r) => r.op === 'installed').length === i + 1, 'installed');
    }
    fake.answers.kovra_dravik_launch = (args) => {
      if (args.path === '/home/u/Applications/kovra.AppImage') return null;
      throw 'not installed';
    };
    ask({ op: 'launch', id: 'l1', path: '/home/u/Applications/kovra.AppImage' });
    ask({ op: 'launch', id: 'l2', path: '/nowhere/kovra' });
    ask({ op: 'launch', id: 'l3' });
    ask({ op: 'launch', id: 'l4', path: 5 });
    await lab.until(() => replies().filter((r) => r.op === 'launched').length === 4, 'launched');

    const before = replies().length;
    window.postMessage({ kovraDravik: '1', op: 'hello' }, '*');
    window.postMessage({ kovraDravik: true, op: 'hello' }, '*');
    window.postMessage({ op: 'hello' }, '*');
    ask({ op: 'unknown' });
    ask({ op: 'cancel', key: 'no such job' });
    const frame = document.createElement('iframe');
    frame.src = '/app/dravik-frame';
    document.body.append(frame);
    await lab.until(() => fake.messages.some((m) => m.data && m.data.frameDone), 'the frame');
    ask({ op: 'hello' });
    await lab.until(() => replies().length > before, 'the hello');
    await lab.sleep(100);
    return { replies: replies(), calls: fake.calls };
  },

  async addresses() {
    const refused = JSON.parse(query.get('refused'));
    const passed = JSON.parse(query.get('passed'));
    const result = { refused: {}, passed: {} };
    Object.assign(fake.answers, hostAnswers);
    refused.forEach((url, i) => ask({ op: 'install', key: 'r' + i, url }));
    passed.forEach((url, i) => ask({ op: 'install', key: 'p' + i, url }));
    for (let i = 0; i < refused.length; i++) {
      result.refused[refused[i]] = (await lab.until(() => settled('r' + i), 'r' + i));
    }
    for (let i = 0; i < passed.length; i++) {
      await lab.until(() => settled('p' + i), 'p' + i);
      result.passed[passed[i]] = replies().find((r) => r.key === 'p' + i);
    }
    return result;
  },

  async big() {
    // A slow host: every chunk call answers after 600 ms, so progress has time to be due.
    const arrivals = [];
    // The network hands the body over as it likes; read it in pieces of 64 KiB.
    fake.fetchFilter = (response) => {
      const pieces = new TransformStream({
        transform(chunk, out) {
          for (let at = 0; at < chunk.length; at += 65536) out.enqueue(chunk.slice(at, at + 65536));
        },
      });
      return new Response(response.body.pipeThrough(pieces),
        { status: response.status, headers: response.headers });
    };
    const result = await install('big', {
      url: '/files/Editor-1.4.2-x86_64.AppImage', size: Number(query.get('size')), kind: 'appimage',
    }, {
      kovra_dravik_chunk: (args) => { arrivals.push(decoded(args.data)); return later(600, 0); },
      kovra_dravik_install: () => ({ exit: 0, path: '/home/u/Applications/Editor-1.4.2-x86_64.AppImage' }),
    });
    fake.fetchFilter = null;
    const all = new Uint8Array(arrivals.reduce((n, a) => n + a.length, 0));
    let at = 0;
    for (const a of arrivals) { all.set(a, at); at += a.length; }
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', all));
    result.sha256 = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    result.progressAt = fake.messages.filter((m) => m.data && m.data.op === 'progress').map((m) => m.at);
    return result;
  },

  async installs() {
    const out = {};
    const small = '/files/tool.deb';
    out.small = await install('small', { url: small, size: 10000, kind: 'deb' });
    out.dir = await install('k1', { url: '/files/dir/' });
    out.space = await install('space', { url: '/files/My%20App.deb' });
    out.query = await install('query', { url: '/files/tool.deb?v=1/2' });
    out.fragment = await install('fragment', { url: '/files/tool.deb#part' });
    out.badEscape = await install('badEscape', { url: '/files/bad%E0.deb' });
    for (const size of [14096, 5904, 14097, 5903]) {
      out['size' + size] = await install('size' + size, { url: small, size });
    }
    out.exit100 = await install('exit100', { url: small }, { kovra_dravik_install: () => ({ exit: 100 }) });
    out.noResult = await install('noResult', { url: small, kind: '' }, { kovra_dravik_install: () => null });
    out.missing = await install('missing', { url: '/files/missing.deb' });
    out.beginRefused = await install('beginRefused', { url: small },
      { kovra_dravik_begin: () => { throw 'unsupported installer kind'; } });
    out.chunkRefused = await install('chunkRefused', { url: small },
      { kovra_dravik_chunk: () => { throw 'bad base64'; } });
    out.installRefused = await install('installRefused', { url: small },
      { kovra_dravik_install: () => { throw 'incomplete download'; } });

    out.cancelDownload = await install('cancelDownload', { url: '/files/slow.deb' },
      { kovra_dravik_chunk: () => later(300, 0) },
      async (from) => {
        await callMade('kovra_dravik_chunk', from);
        ask({ op: 'cancel', key: 'cancelDownload' });
      });
    for (const [name, outcome] of [['cancelInstall', () => ({ exit: 0, path: '/p' })],
                                   ['cancelFailedInstall', () => { throw 'incomplete download'; }]]) {
      let answer;
      out[name] = await install(name, { url: small },
        { kovra_dravik_install: () => new Promise((resolve) => { answer = resolve; }).then(outcome) },
        async (from) => {
          await callMade('kovra_dravik_install', from);
          ask({ op: 'cancel', key: name });
          await lab.sleep(100);
          answer();
        });
    }

    // A response that names no length: the request's size, else nothing, stands for it.
    fake.fetchFilter = (response) => new Response(response.body, { status: response.status });
    out.noLength = await install('noLength', { url: small });
    out.noLengthSized = await install('noLengthSized', { url: small, size: 9000 });
    fake.fetchFilter = null;
    return out;
  },
};

const scenario = query.get('scenario') || 'activation';
lab.run(scenario + (query.get('run') || ''), scenarios[scenario]);
