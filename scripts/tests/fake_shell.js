// Stands in for the window shell's page interfaces in the places the test names
// (window.__FAKE_SHELL_PLACES__: "public", "internal"). Every command call is recorded as the host
// would receive it, and answered by the test page: __fake.answers[command] = (args) => value, a
// promise, or a throw (a rejection). Every message this window receives is recorded too, before
// the page script's own listeners see it.
(function () {
  const places = window.__FAKE_SHELL_PLACES__ || [];
  const calls = [];
  const answers = {};
  const messages = [];
  function invoke(command, args) {
    calls.push({ command, args: JSON.parse(JSON.stringify(args === undefined ? {} : args)) });
    const answer = answers[command];
    if (!answer) return Promise.reject('command ' + command + ' not found');
    return new Promise((resolve) => resolve(answer(args)));
  }
  window.addEventListener('message', (event) => {
    messages.push({ data: event.data, origin: event.origin, at: performance.now() });
  });
  window.__fake = { calls, answers, messages };
  if (places.includes('public')) window.__WSHELL__ = { invoke };
  if (places.includes('internal')) window.__WSHELL_INTERNALS__ = { invoke };
})();
