// Page world, every frame: the internal page interface. A call travels as a DOM event to the
// channel's isolated world, which adds its own frame's address and posts it to the host.
(function () {
  if (window.__WSHELL_INTERNALS__) return;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var pending = new Map();
  var handlers = new Map();
  var next = 1;

  window.addEventListener('wshell:reply', function (e) {
    var s = e.detail;
    if (typeof s !== 'string') return;
    var nl = s.indexOf('\n');
    var id = +s.slice(0, nl);
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    var value = parse(s.slice(nl + 2));
    if (s.charAt(nl + 1) === 'o') p.resolve(value); else p.reject(value);
  }, true);

  function encodeRaw(bytes) {
    var u8 = bytes instanceof ArrayBuffer ? new Uint8Array(bytes)
        : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var s = '';
    for (var i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== 'string' || cmd.indexOf('\n') >= 0) { reject('invalid command name'); return; }
      var body;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) body = 'r' + encodeRaw(args);
      else body = 'j' + (args === undefined ? '{}' : stringify(args));
      var id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(window, new Custom('wshell:request', { detail: id + '\n' + cmd + '\n' + body }));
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
