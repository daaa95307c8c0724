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
    const realFetch = window.fetch;
    window.fetch = async (...args) => {
      const response = await realFetch(...args);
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
    window.fetch = realFetch;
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
    const realFetch = window.fetch;
    window.fetch = async (...args) => {
      const response = await realFetch(...args);
      return new Response(response.body, { status: response.status });
    };
    out.noLength = await install('noLength', { url: small });
    out.noLengthSized = await install('noLengthSized', { url: small, size: 9000 });
    window.fetch = realFetch;
    return out;
  },
};

const scenario = query.get('scenario') || 'activation';
lab.run(scenario + (query.get('run') || ''), scenarios[scenario]);
