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
  const enqueue = queueMicrotask;
  const join = Array.prototype.join;
  const pending = new Map();
  let nextCall = 1;

  // The top frame goes only where a request goes, which the shell's rule judges. Addresses the
  // engine commits without one (about:, data:, blob:) would wipe the page, and other schemes
  // would ask the user to open another program: both are cancelled here. (The shell still sends
  // the window back, should such a page commit all the same.)
  // What it uses is taken now, before the page could replace it.
  const withRequest = /^https?:/i;
  const test = RegExp.prototype.test;
  const getter = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
  if (typeof navigation === 'object' && navigation !== null && typeof NavigateEvent === 'function') {
    const cancelable = getter(Event.prototype, 'cancelable');
    const preventDefault = Event.prototype.preventDefault;
    const destination = getter(NavigateEvent.prototype, 'destination');
    const url = getter(NavigationDestination.prototype, 'url');
    apply(EventTarget.prototype.addEventListener, navigation, ['navigate', (event) => {
      const address = apply(url, apply(destination, event, []), []);
      if (apply(cancelable, event, []) && !apply(test, withRequest, [address])) apply(preventDefault, event, []);
    }]);
  }

  // The calls made in one task go to the shell together, at the end of the task: for each, a
  // line of its head and a line of its arguments' text (JSON without indentation has no line
  // break). A batch is sent early once it holds this many calls or this many characters.
  const batchCalls = 1024;
  const batchLength = 1024 * 1024;
  let batch = [];
  let batchSize = 0;

  function flush() {
    if (batch.length === 0) return;
    const lines = batch;
    batch = [];
    batchSize = 0;
    post(apply(join, lines, ['\n']));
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
    const head = stringify({ id, kind, name, wellFormed });
    if (batch.length === 0) enqueue(flush);
    batch[batch.length] = head;
    batch[batch.length] = args;
    batchSize += head.length + args.length;
    if (batch.length >= 2 * batchCalls || batchSize >= batchLength) flush();
  }

  const deliverEvent = bridge(send);

  // {id, resolved, value | error} answers a call; {event, payload} is a shell event. The shell
  // sends them in arrays, in the order they came.
  function deliver(messages) {
    for (let index = 0; index < messages.length; index += 1) deliverOne(messages[index]);
  }

  function deliverOne(message) {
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
