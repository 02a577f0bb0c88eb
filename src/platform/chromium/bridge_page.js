// The page side of the script bridge in the engine's windows. The shell runs this in every
// document before the page's own scripts, as a function of:
//   binding  the name of the protocol binding the engine put in this document
//   deliver  the name under which the shell's answers and events reach this document
//   texts    the shell's refusals that are decided here, where the values are still JavaScript
//   bridge   bridge.js, which shapes promises and keeps listeners
// It takes the binding away from the page at once; only the top frame gets the bridge. Every
// check that matters is made natively again: this side only turns values into text.
(function (binding, deliverName, texts, bridge) {
  'use strict';
  const post = window[binding];
  delete window[binding];
  if (window !== window.top || typeof post !== 'function') return;

  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const apply = Reflect.apply;
  const isArray = Array.isArray;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const pending = new Map();
  let nextCall = 1;

  // Addresses the engine commits without a request, which the shell's rule at the request never
  // sees: the page is not wiped by going there. (The shell still sends the window back, should
  // one commit all the same.)
  const withoutRequest = /^(about|blob|data|javascript):/i;
  const test = RegExp.prototype.test;
  if (typeof navigation === 'object' && navigation !== null) {
    navigation.addEventListener('navigate', (event) => {
      if (event.cancelable && apply(test, withoutRequest, [event.destination.url])) event.preventDefault();
    });
  }

  function argumentsText(payload) {
    if (payload === undefined || payload === null) return '{}';
    if (typeof payload !== 'object' || isArray(payload)) throw texts.argumentsNotObject;
    let text;
    try {
      text = stringify(payload);
    } catch (error) {
      throw texts.argumentsNotJson;
    }
    if (typeof text !== 'string') throw texts.argumentsNotJson;
    return text;
  }

  function send(kind, name, wellFormed, payload, resolve, reject) {
    if (typeof name !== 'string') {
      reject(kind === 'invoke' ? texts.commandNotText : texts.eventNotText);
      return;
    }
    // Its text would not even reach the shell: JSON cannot carry a lone surrogate.
    if (!wellFormed) {
      reject(texts.nameNotWellFormed);
      return;
    }
    if (kind === 'listen' && typeof payload !== 'function') {
      reject(texts.handlerNotFunction);
      return;
    }
    let args = '{}';
    if (kind === 'invoke') {
      try {
        args = argumentsText(payload);
      } catch (text) {
        reject(text);
        return;
      }
    }
    const id = nextCall++;
    apply(mapSet, pending, [id, { resolve, reject }]);
    post(stringify({ id, kind, name, wellFormed, arguments: args }));
  }

  const deliverEvent = bridge(send);

  // {id, resolved, value | error} answers a call; {event, payload} is a shell event.
  function deliver(message) {
    if (message.event !== undefined) {
      deliverEvent(message.event, message.payload);
      return;
    }
    const call = apply(mapGet, pending, [message.id]);
    if (!call) return;
    apply(mapDelete, pending, [message.id]);
    if (message.resolved) {
      call.resolve(message.value);
    } else {
      call.reject(message.error);
    }
  }

  defineProperty(window, deliverName, {
    value: freeze(deliver),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})
