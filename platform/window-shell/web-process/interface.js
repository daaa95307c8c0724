// The page interface of one frame, made when the frame's window object is created, before any
// script of the page runs. `post(cmd, body)` is native and bound to this frame: it sends the call
// with the frame's own address and answers a promise. Everything the interface uses is taken
// here, so a page that later replaces JSON.stringify or the like changes nothing.
(function (post) {
  var stringify = JSON.stringify;
  var keys = Object.keys;
  var isArray = Array.isArray;
  var isView = ArrayBuffer.isView;
  var Buffer = ArrayBuffer;
  var Bytes = Uint8Array;
  var P = Promise;
  var NodeType = window.Node;
  var WindowType = window.Window;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var handlers = new Map();
  var next = 1;

  function rejected(reason) { return new P(function (_, reject) { reject(reason); }); }

  // What a structured clone refuses, JSON.stringify would drop or mangle silently: look for it
  // first, so that JSON.stringify itself runs without a replacer, on its fast path. Deeper than
  // the host reads is not looked at: the host refuses such arguments anyway.
  function sendable(value, depth) {
    var t = typeof value;
    if (t === 'function' || t === 'symbol') return false;
    if (t !== 'object' || value === null || depth > 101 || value instanceof Buffer || isView(value)) return true;
    if ((NodeType && value instanceof NodeType) || (WindowType && value instanceof WindowType)) return false;
    if (isArray(value)) {
      for (var i = 0; i < value.length; i++) if (!sendable(value[i], depth + 1)) return false;
      return true;
    }
    var k = keys(value);
    for (var j = 0; j < k.length; j++) if (!sendable(value[k[j]], depth + 1)) return false;
    return true;
  }

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return rejected('invalid command name');
    if (args === undefined) args = {};
    if (args instanceof Buffer) return post(cmd, args);
    if (isView(args)) return post(cmd, new Bytes(args.buffer, args.byteOffset, args.byteLength));
    var text;
    try { text = sendable(args, 0) ? stringify(args) : undefined; } catch (e) { text = undefined; }
    if (typeof text !== 'string') return rejected('the arguments of ' + cmd + ' cannot be sent to the host');
    return post(cmd, text);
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

  define(window, '__WSHELL_INTERNALS__', {
    value: freeze({ invoke: invoke, listen: listen, unlisten: unlisten, deliver: deliver }),
    configurable: false, enumerable: false, writable: false
  });
})
