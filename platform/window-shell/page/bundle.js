// The public page interface, made from the internal one.
(function () {
  var i = window.__WSHELL_INTERNALS__;
  if (!i || window.__WSHELL__) return;
  Object.defineProperty(window, '__WSHELL__', {
    value: Object.freeze({
      invoke: i.invoke,
      event: Object.freeze({
        listen: i.listen,
        unlisten: i.unlisten,
        emit: function (event, payload) { return i.invoke('event:emit', { event: event, payload: payload }); },
        emitTo: function (target, event, payload) {
          return i.invoke('event:emit_to', { target: target, event: event, payload: payload });
        }
      })
    }),
    configurable: false, enumerable: false, writable: false
  });
})();
