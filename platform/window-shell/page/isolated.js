// The channel's isolated world, every frame. Page scripts cannot reach this world, so the frame
// address it attaches to each call is the frame's own.
(function () {
  var handler = window.webkit.messageHandlers.wshell;
  window.addEventListener('wshell:request', function (e) {
    var req = e.detail;
    if (typeof req !== 'string') return;
    var id = req.slice(0, req.indexOf('\n'));
    handler.postMessage([location.href, req]).then(function (answer) {
      window.dispatchEvent(new CustomEvent('wshell:reply', { detail: id + '\n' + answer }));
    }, function (err) {
      window.dispatchEvent(new CustomEvent('wshell:reply', { detail: id + '\ne' + JSON.stringify(String(err)) }));
    });
  }, true);
})();
