// The page side of the script bridge: window.__PALVONY_BRIDGE__ with invoke() and listen().
// The web-process extension evaluates this in a main frame before any of the page's scripts run,
// calls it with its native `post`, and keeps the returned `deliver` for shell events. Every check
// of names and arguments happens natively; this file only shapes promises and keeps listeners, and
// tells `post` whether a name is well-formed UTF-16, which the native side cannot see: its UTF-8
// copy of the name has lost any lone surrogate.
(function (post) {
  'use strict';

  // Captured now, before the page can replace them.
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const PromiseConstructor = Promise;
  const apply = Reflect.apply;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapValues = Map.prototype.values;
  const arrayFrom = Array.from;
  const report = typeof reportError === 'function' ? reportError : null;
  const isWellFormed = String.prototype.isWellFormed;
  const charCodeAt = String.prototype.charCodeAt;

  // False for a string with a lone surrogate; true for anything else (the native side judges
  // names that are not strings).
  function wellFormed(name) {
    if (typeof name !== 'string') return true;
    if (typeof isWellFormed === 'function') return apply(isWellFormed, name, []);
    for (let index = 0; index < name.length; index += 1) {
      const unit = apply(charCodeAt, name, [index]);
      if (unit >= 0xdc00 && unit <= 0xdfff) return false;
      if (unit >= 0xd800 && unit <= 0xdbff) {
        const next = index + 1 < name.length ? apply(charCodeAt, name, [index + 1]) : 0;
        if (next < 0xdc00 || next > 0xdfff) return false;
        index += 1;
      }
    }
    return true;
  }

  // event name → Map(listener id → handler)
  const listeners = new Map();
  let nextListener = 1;

  function call(kind, name, payload) {
    return new PromiseConstructor((resolve, reject) => post(kind, name, wellFormed(name), payload, resolve, reject));
  }

  function forget(event, id) {
    const handlers = apply(mapGet, listeners, [event]);
    if (handlers) apply(mapDelete, handlers, [id]);
  }

  function invoke(command, args) {
    return call('invoke', command, args);
  }

  function listen(event, handler) {
    return new PromiseConstructor((resolve, reject) => {
      post('listen', event, wellFormed(event), handler, () => {
        const id = nextListener++;
        let handlers = apply(mapGet, listeners, [event]);
        if (!handlers) {
          handlers = new Map();
          apply(mapSet, listeners, [event, handlers]);
        }
        apply(mapSet, handlers, [id, handler]);
        resolve(freeze(function unlisten() {
          forget(event, id);
          return call('unlisten', event, undefined);
        }));
      }, reject);
    });
  }

  function deliver(event, payload) {
    const handlers = apply(mapGet, listeners, [event]);
    if (!handlers) return;
    // A copy, so that a handler that unlistens while the event is delivered disturbs no other.
    const current = arrayFrom(apply(mapValues, handlers, []));
    for (let index = 0; index < current.length; index += 1) {
      try {
        current[index]({ event, payload });
      } catch (error) {
        if (report) report(error);
      }
    }
  }

  defineProperty(window, '__PALVONY_BRIDGE__', {
    value: freeze({ invoke: freeze(invoke), listen: freeze(listen) }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  return deliver;
})
