// Device rights by origin: what a click on the service's page gets, and what a frame of another
// origin gets although the page hands it its rights. Each outcome is reported.
(function () {
  'use strict';
  const frameOrigin = 'https://127.0.0.1';
  const frame = document.getElementById('frame');
  frame.src = frameOrigin + '/grants-frame.html';

  document.getElementById('choosers').addEventListener('click', async () => {
    // All asked for in the same click: each would open a dialog of its own.
    const asked = {
      serial: navigator.serial ? navigator.serial.requestPort() : Promise.reject(new Error('absent')),
      usb: navigator.usb ? navigator.usb.requestDevice({ filters: [] }) : Promise.reject(new Error('absent')),
      hid: navigator.hid ? navigator.hid.requestDevice({ filters: [] }).then((devices) => {
        if (devices.length !== 0) throw new Error('devices');
      }) : Promise.resolve(),
      openFile: window.showOpenFilePicker(),
      directory: window.showDirectoryPicker(),
      saveFile: window.showSaveFilePicker(),
    };
    const results = {};
    for (const [name, promise] of Object.entries(asked)) results[name] = await settled(promise);
    report({ choosers: results });
  });

  let camera = null;
  document.getElementById('camera').addEventListener('click', () => {
    camera = settled(navigator.mediaDevices.getUserMedia({ video: true }));
    const pending = Symbol('pending');
    setTimeout(async () => {
      const early = await Promise.race([camera, new Promise((resolve) => setTimeout(() => resolve(pending), 0))]);
      report({ cameraAfterASecond: early === pending ? 'pending' : early });
      report({ cameraAnswered: await camera });
    }, 1000);
  });

  document.getElementById('microphone').addEventListener('click', async () => {
    report({ microphone: await settled(navigator.mediaDevices.getUserMedia({ audio: true })) });
  });

  document.getElementById('popups').addEventListener('click', () => {
    const opened = {};
    for (const address of ['https://localhost:8443/signin.html', 'http://localhost/signin.html',
                           'https://example.invalid/']) {
      const popup = window.open(address, '_blank', 'width=300,height=200');
      opened[address] = popup === null ? null : 'a window';
    }
    report({ popups: opened });
  });

  window.addEventListener('message', (event) => {
    if (event.origin === frameOrigin) report({ frame: event.data });
  });
  report({ ready: true });
})();
