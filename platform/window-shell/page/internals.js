// Page world, every frame: the internal page interface. A call travels as a DOM event to the
// channel's isolated world, which adds its own frame's address and posts it to the host. Values
// cross as structured clones: objects, arrays, strings, numbers, booleans, null, and
// ArrayBuffers or typed arrays as raw bodies.
(function () {
  if (window.__WSHELL_INTERNALS__) return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var pending = new Map();
  var handlers = new Map();
  var next = 1;

  window.addEventListener('wshell:reply', function (e) {
    var r = e.detail;
    if (!r || typeof r.id !== 'number') return;
    var p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if (r.ok) p.resolve(r.value); else p.reject(r.value);
  }, true);

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string') { reject('invalid command name'); return; }
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      // The channel's world cancels a request that it cannot read or send (arguments that are
      // no structured-clone values, such as functions).
      var taken = dispatch.call(window, new Custom('wshell:request', {
        cancelable: true, detail: { id: id, cmd: cmd, args: args === undefined ? {} : args }
      }));
      if (!taken) {
        pending.delete(id);
        reject('the arguments of ' + cmd + ' cannot be sent to the host');
      }
    });
  }

  // Host-to-page events: the host calls this with the listener ids that the event reaches.
  function deliver(ids, event, payload) {
    for (var i = 0; i < ids.length; i++) {
      var h = handlers.get(ids[i]);
      if (h) try { h({ event: event, id: ids[i], payload: payload }); } catch (err) { console.error(err); }
    }
  }

  function listen(event, handler) {
    var id = next++;
    handlers.set(id, handler);
    return invoke('event:listen', { event: event, handler: id }).then(function () {
      return function () { return unlisten(event, id); };
    }, function (err) { handlers.delete(id); throw err; });
  }

  function unlisten(event, id) {
    handlers.delete(id);
    return invoke('event:unlisten', { event: event, handler: id });
  }

  Object.defineProperty(window, '__WSHELL_INTERNALS__', {
    value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, deliver: deliver }),
    configurable: false, enumerable: false, writable: false
  });
})();
