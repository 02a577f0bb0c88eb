// Downloads that no user gesture starts (a script's click at load, a synthetic click later), one
// the user clicks, and an upload through the desktop's file dialog.
(function () {
  'use strict';
  const silent = document.getElementById('silent');
  silent.click();
  setTimeout(() => silent.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })), 300);
  document.getElementById('upload').addEventListener('change', async (event) => {
    const file = event.target.files[0];
    const text = await file.text();
    await fetch('/uploaded', { method: 'POST', body: text });
    report({ uploaded: file.name, text });
  });
  setTimeout(() => report({ ready: true }), 1000);
})();
