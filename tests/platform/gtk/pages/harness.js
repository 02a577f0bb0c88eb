// What every scenario page shares: a call's outcome as data, and a report to the scenario.
'use strict';
const bridge = window.__PALVONY_BRIDGE__;

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: typeof error === 'string' ? error : 'not a string: ' + String(error) };
  }
}

function report(body) {
  return bridge.invoke('report', body);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
