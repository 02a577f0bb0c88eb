// What the engine's windows keep of a browser, on the page side. The shell runs this in every
// document of its windows, before the page's own scripts, as a function of:
//   popups        for a window with a pop-up rule, {hosts, suffix}: the addresses window.open
//                 may open (the shell's rule decides again at the pop-up's first request); else null
//   mediaOrigins  the origins whose documents may ask for the camera and the screen
// The engine itself refuses what its preferences and the shell's grants turn off; this side
// takes the browser's keys, menus and link gestures away, which the engine offers no setting for.
// Its listeners come first, on the window's capture phase, so no page script can run before
// them; a page's own handlers still see every event.
(function (popups, mediaOrigins) {
  'use strict';
  const apply = Reflect.apply;
  const addEventListener = EventTarget.prototype.addEventListener;
  const preventDefault = Event.prototype.preventDefault;
  const composedPath = Event.prototype.composedPath;
  const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
  const ctrlKey = getter(MouseEvent.prototype, 'ctrlKey');
  const shiftKey = getter(MouseEvent.prototype, 'shiftKey');
  const metaKey = getter(MouseEvent.prototype, 'metaKey');
  const keyCtrl = getter(KeyboardEvent.prototype, 'ctrlKey');
  const keyShift = getter(KeyboardEvent.prototype, 'shiftKey');
  const keyAlt = getter(KeyboardEvent.prototype, 'altKey');
  const keyMeta = getter(KeyboardEvent.prototype, 'metaKey');
  const keyCode = getter(KeyboardEvent.prototype, 'keyCode');
  const closest = Element.prototype.closest;
  const hasAttribute = Element.prototype.hasAttribute;
  const getAttribute = Element.prototype.getAttribute;
  const isContentEditable = getter(HTMLElement.prototype, 'isContentEditable');
  const inputType = getter(HTMLInputElement.prototype, 'type');
  const URLClass = URL;
  const hrefOf = getter(URL.prototype, 'href');
  const protocolOf = getter(URL.prototype, 'protocol');
  const portOf = getter(URL.prototype, 'port');
  const hostnameOf = getter(URL.prototype, 'hostname');
  const endsWith = String.prototype.endsWith;
  const includes = Array.prototype.includes;
  const toLowerCase = String.prototype.toLowerCase;
  const ElementClass = Element;
  const InputClass = HTMLInputElement;
  const TextAreaClass = HTMLTextAreaElement;
  const HTMLElementClass = HTMLElement;
  const Promised = Promise;
  const enqueue = queueMicrotask;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;

  const listen = (type, handler) => apply(addEventListener, window, [type, handler, true]);
  const refuse = (event) => apply(preventDefault, event, []);
  // The element an event began at, inside shadow trees too.
  const origin = (event) => {
    const path = apply(composedPath, event, []);
    for (let index = 0; index < path.length; index += 1) {
      if (path[index] instanceof ElementClass) return path[index];
    }
    return null;
  };
  const linkOf = (event) => {
    const element = origin(event);
    return element === null ? null : apply(closest, element, ['a[href], area[href]']);
  };

  // DevTools (F12, Ctrl+Shift+I, J or C), saving the page (Ctrl+S) and printing it (Ctrl+P):
  // the engine acts on them only once the page has let the key go by.
  const F12 = 123, I = 73, J = 74, C = 67, S = 83, P = 80, U = 85;
  listen('keydown', (event) => {
    const code = apply(keyCode, event, []);
    const control = apply(keyCtrl, event, []) || apply(keyMeta, event, []);
    const shift = apply(keyShift, event, []);
    if (apply(keyAlt, event, [])) return;
    if (code === F12 ||
        (control && shift && (code === I || code === J || code === C)) ||
        (control && !shift && (code === S || code === P || code === U))) {
      refuse(event);
    }
  });

  // The engine's menu offers editing where the user edits; elsewhere (a link, an image, the page)
  // it would only offer to open, save, print, cast or inspect.
  const textInputs = ['text', 'search', 'email', 'url', 'tel', 'password', 'number'];
  const editable = (element) => {
    if (element === null) return false;
    if (element instanceof TextAreaClass) return true;
    if (element instanceof InputClass) return apply(includes, textInputs, [apply(inputType, element, [])]);
    return element instanceof HTMLElementClass && apply(isContentEditable, element, []);
  };
  listen('contextmenu', (event) => {
    if (!editable(origin(event))) refuse(event);
  });

  // A link opens in place or not at all: one that would open another tab or window (Ctrl, Shift
  // or the middle button, or target=_blank) opens nothing.
  listen('click', (event) => {
    const link = linkOf(event);
    if (link === null) return;
    const target = apply(getAttribute, link, ['target']);
    if (apply(ctrlKey, event, []) || apply(shiftKey, event, []) || apply(metaKey, event, []) ||
        (target !== null && apply(toLowerCase, target, []) === '_blank')) {
      refuse(event);
      return;
    }
    // A download is the user's own: one that a script's click starts is refused.
    // (isTrusted is the event's own, unforgeable property.)
    if (apply(hasAttribute, link, ['download']) && !event.isTrusted) refuse(event);
  });
  listen('auxclick', (event) => {
    if (linkOf(event) !== null) refuse(event);
  });
  // A download that a script starts some other way than a click (a synthetic event dispatched
  // later, say) comes without the user's activation.
  if (typeof navigation === 'object' && navigation !== null && typeof NavigateEvent === 'function') {
    const downloadRequest = getter(NavigateEvent.prototype, 'downloadRequest');
    const cancelable = getter(Event.prototype, 'cancelable');
    const activation = navigator.userActivation;
    const isActive = activation ? getter(Object.getPrototypeOf(activation), 'isActive') : null;
    apply(addEventListener, navigation, ['navigate', (event) => {
      if (apply(downloadRequest, event, []) === null || !apply(cancelable, event, [])) return;
      if (isActive === null || !apply(isActive, activation, [])) refuse(event);
    }]);
  }

  // The page's own notification interface shows nothing and asks nothing: its permission stays
  // at "default" (the page notifies through the shell's commands).
  if (typeof Notification === 'function') {
    const Target = EventTarget;
    const dispatchEvent = EventTarget.prototype.dispatchEvent;
    const EventClass = Event;
    class PageNotification extends Target {
      constructor(title) {
        super();
        if (arguments.length === 0) throw new TypeError("Failed to construct 'Notification': 1 argument required.");
        this.title = String(title);
        this.onerror = null;
        // After the page's script that made it, so that its handlers are there to hear it.
        enqueue(() => {
          const event = new EventClass('error');
          apply(dispatchEvent, this, [event]);
          if (typeof this.onerror === 'function') apply(this.onerror, this, [event]);
        });
      }
      close() {}
      static get permission() {
        return 'default';
      }
      static requestPermission(callback) {
        if (typeof callback === 'function') enqueue(() => callback('default'));
        return Promised.resolve('default');
      }
    }
    defineProperty(window, 'Notification', {value: PageNotification, writable: true, configurable: true,
                                            enumerable: false});
  }

  // The camera and the screen are the service's own, through the engine's prompt and picker:
  // a page of another origin is refused them at once, and so is a frame of one even when the
  // service's page hands it its rights (the engine would ask in the service's name).
  if (!apply(includes, mediaOrigins, [location.origin]) && typeof MediaDevices === 'function') {
    const getUserMedia = MediaDevices.prototype.getUserMedia;
    const refusal = () => Promised.reject(new DOMException('Permission denied', 'NotAllowedError'));
    defineProperty(MediaDevices.prototype, 'getUserMedia', {
      value: function getUserMedia_(constraints) {
        if (constraints !== null && typeof constraints === 'object' && constraints.video) return refusal();
        return apply(getUserMedia, this, arguments);
      },
      writable: true, configurable: true, enumerable: true,
    });
    defineProperty(MediaDevices.prototype, 'getDisplayMedia', {
      value: function getDisplayMedia() {
        return refusal();
      },
      writable: true, configurable: true, enumerable: true,
    });
  }

  // A pop-up the rule would refuse is refused here too, as a refused pop-up is: window.open
  // answers null. Only the top frame's page asks for sign-in windows.
  if (popups !== null && window === window.top) {
    const open = window.open;
    const hosts = freeze(popups.hosts.slice());
    const suffix = String(popups.suffix);
    const allowed = (address) => {
      if (address === undefined || address === null || address === '') return true;
      let url;
      try {
        url = new URLClass(String(address), document.baseURI);
      } catch (error) {
        return true;  // the engine refuses it itself
      }
      if (apply(hrefOf, url, []) === 'about:blank') return true;
      const host = apply(hostnameOf, url, []);
      return apply(protocolOf, url, []) === 'https:' && apply(portOf, url, []) === '' && host !== '' &&
             (apply(includes, hosts, [host]) || (suffix !== '' && apply(endsWith, host, [suffix])));
    };
    defineProperty(window, 'open', {
      value: function open_(address) {
        if (!allowed(address)) return null;
        return apply(open, window, arguments);
      },
      writable: true, configurable: true, enumerable: true,
    });
  }
})
