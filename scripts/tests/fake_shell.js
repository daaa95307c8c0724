// Stands in for the window shell's page interfaces in the places the test names
// (window.__FAKE_SHELL_PLACES__: "public", "internal"). Every command call is recorded as the host
// would receive it, and answered by the test page: __fake.answers[command] = (args) => value, a
// promise, or a throw (a rejection). Every message this window receives is recorded too, before
// the page script's own listeners see it. Responses fetched through a frame of the page pass
// through __fake.fetchFilter(response) when the test sets one, to shape how a body arrives.
(function () {
  const places = window.__FAKE_SHELL_PLACES__ || [];
  const calls = [];
  const answers = {};
  const messages = [];
  function invoke(command, args) {
    const call = { command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) };
    Object.defineProperty(call, 'at', { value: performance.now() }); // not reported
    calls.push(call);
    const answer = answers[command];
    if (!answer) return Promise.reject('command ' + command + ' not found');
    return new Promise((resolve) => resolve(answer(args)));
  }
  window.addEventListener('message', (event) => {
    messages.push({ data: event.data, origin: event.origin, at: performance.now() });
  });
  const fake = { calls, answers, messages, fetchFilter: null };
  window.__fake = fake;
  const frameWindow = Object.getOwnPropertyDescriptor(HTMLIFrameElement.prototype, 'contentWindow');
  Object.defineProperty(HTMLIFrameElement.prototype, 'contentWindow', {
    configurable: true,
    enumerable: frameWindow.enumerable,
    get() {
      const view = frameWindow.get.call(this);
      if (view && !view.__fakeFetch) {
        const real = view.fetch;
        view.fetch = async (...args) => {
          const response = await real.apply(view, args);
          return fake.fetchFilter ? fake.fetchFilter(response) : response;
        };
        view.__fakeFetch = true;
      }
      return view;
    },
  });
  if (places.includes('public')) window.__WSHELL__ = { invoke };
  if (places.includes('internal')) window.__WSHELL_INTERNALS__ = { invoke };
})();
