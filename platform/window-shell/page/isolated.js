// The channel's isolated world, every frame. Page scripts cannot reach this world, so the frame
// address it attaches to each call is the frame's own.
(function () {
  var handler = window.webkit.messageHandlers.wshell;
  // Script messages carry no binary data: a raw body travels as base64 text.
  function base64(bytes) {
    var u8 = bytes instanceof ArrayBuffer ? new Uint8Array(bytes)
        : new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var s = '';
    for (var i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function answer(id, ok, value) {
    window.dispatchEvent(new CustomEvent('wshell:reply', { detail: { id: id, ok: ok, value: value } }));
  }
  window.addEventListener('wshell:request', function (e) {
    var req, sent;
    try {
      req = e.detail;
      if (!req || typeof req.id !== 'number' || typeof req.cmd !== 'string') throw 0;
      var args = req.args;
      var raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
      sent = handler.postMessage(raw ? { url: location.href, cmd: req.cmd, raw: base64(args) }
                                     : { url: location.href, cmd: req.cmd, args: args });
    } catch (err) {
      e.preventDefault();
      return;
    }
    var id = req.id;
    sent.then(function (value) { answer(id, true, value); }, function (err) {
      var text = String(err && err.message !== undefined ? err.message : err), value;
      try { value = JSON.parse(text); } catch (e) { value = text; }
      answer(id, false, value);
    });
  }, true);
})();
