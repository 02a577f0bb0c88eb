// The call window's page (pages/overlay.html and overlay.js) in headless Chromium, served with the
// local pages' Content-Security-Policy and a fresh style nonce, the page-side bridge replaced by a
// recording stub. Every check reads the DOM or the computed style.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { findChromium } from './find_chromium.mjs';

const PAGES = process.env.PALVONY_PAGES_DIR || join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'pages');
const POLICY = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  'connect-src ipc: http://ipc.localhost';
const NONCE_PLACEHOLDER = '{{PALVONY_STYLE_NONCE}}';
const STORAGE_KEY = 'palvony-call-window';
const FAILED_ACTION = 'Ouvrez Palvony pour utiliser les commandes vocales.';

// Serves the two files as the shell does: the placeholder replaced by a fresh nonce, which the
// policy's style-src then names.
function serve() {
  const server = createServer((request, response) => {
    const path = new URL(request.url, 'http://localhost').pathname;
    const files = { '/overlay.html': 'text/html; charset=utf-8', '/overlay.js': 'text/javascript; charset=utf-8' };
    if (!(path in files)) {
      response.writeHead(404).end();
      return;
    }
    const nonce = randomBytes(16).toString('base64');
    let body = readFileSync(join(PAGES, path.slice(1)), 'utf8');
    let policy = POLICY;
    if (body.includes(NONCE_PLACEHOLDER)) {
      body = body.split(NONCE_PLACEHOLDER).join(nonce);
      policy = policy.replace("style-src 'self' 'unsafe-inline'", `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`);
    }
    response.writeHead(200, { 'Content-Type': files[path], 'Content-Security-Policy': policy, 'Cache-Control': 'no-store' });
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs before the page's own scripts, as the shell's bridge does.
function installStub({ stored }) {
  if (stored !== undefined && !sessionStorage.getItem('stub-seeded')) {
    sessionStorage.setItem('stub-seeded', '1');
    if (stored === null) localStorage.removeItem('palvony-call-window');
    else localStorage.setItem('palvony-call-window', stored);
  }
  const handlers = {};
  const stub = { calls: [], listened: [], failing: false, violations: [] };
  stub.emit = (event, payload) => handlers[event]({ event, payload });
  window.__stub = stub;
  document.addEventListener('securitypolicyviolation', (event) => {
    stub.violations.push(event.violatedDirective + ' ' + event.blockedURI);
  });
  window.__PALVONY_BRIDGE__ = Object.freeze({
    invoke(command, args) {
      stub.calls.push({ command, args });
      return stub.failing ? Promise.reject('Action vocale non autorisée') : Promise.resolve(null);
    },
    listen(event, handler) {
      stub.listened.push(event);
      handlers[event] = handler;
      return Promise.resolve(() => {});
    },
  });
}

let browser;
let server;
let address;

before(async () => {
  server = await serve();
  address = `http://127.0.0.1:${server.address().port}/overlay.html`;
  browser = await chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

async function openPage({ stored } = {}) {
  const context = await browser.newContext({ viewport: { width: 360, height: 340 } });
  context.setDefaultTimeout(5000);
  const page = await context.newPage();
  await page.addInitScript(installStub, { stored });
  await page.goto(address);
  return page;
}

const view = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  const notice = document.getElementById('notice');
  return {
    room: text('room'),
    ping: text('ping'),
    status: text('status'),
    speakers: [...document.querySelectorAll('#speakers li')].map((li) => li.textContent),
    notice: notice.hidden ? null : notice.textContent,
    noticeText: notice.textContent,
  };
});

const push = (page, payload) => page.evaluate((state) => window.__stub.emit('palvony:overlay', state), payload);

const state = (changes) => ({ room: 'Salon', ping: null, muted: false, deafened: false, speakers: [], notice: null, ...changes });

test('the page is laid out with its French texts, and listens for the call state', async () => {
  const page = await openPage();
  const layout = await page.evaluate(() => {
    const main = document.querySelector('body > main');
    const describe = (element) => ({
      tag: element.tagName.toLowerCase(),
      id: element.id,
      text: element.children.length ? '' : element.textContent,
      role: element.getAttribute('role') || '',
      label: element.getAttribute('aria-label') || '',
      className: element.className,
      hidden: element.hidden,
    });
    return {
      lang: document.documentElement.lang,
      title: document.title,
      viewport: document.querySelector('meta[name=viewport]').content,
      charset: document.characterSet,
      children: [...main.children].map(describe),
      header: [...main.querySelector('header').children].map(describe),
      buttons: [...main.querySelectorAll('nav button')].map((b) => [b.textContent, b.dataset.action]),
      detailsOpen: main.querySelector('details').open,
      summary: main.querySelector('details > summary').textContent,
      settings: [...main.querySelectorAll('details .setting')].map((row) => [
        row.querySelector('label').textContent, row.querySelector('select, input').id,
        row.querySelector('select, input').type]),
      options: [...document.querySelectorAll('#theme option')].map((o) => [o.value, o.textContent]),
      hint: main.querySelector('details > p').textContent,
      lastScript: document.body.lastElementChild.outerHTML,
      styleNonce: document.querySelectorAll('style').length === 1 && document.querySelector('style').nonce.length > 0,
      listened: window.__stub.listened,
    };
  });
  assert.equal(layout.lang, 'fr');
  assert.equal(layout.title, 'Palvony · Vocal');
  assert.equal(layout.viewport, 'width=device-width, initial-scale=1');
  assert.equal(layout.charset, 'UTF-8');
  assert.deepEqual(layout.children.map((c) => [c.tag, c.id, c.text, c.role, c.label, c.className, c.hidden]), [
    ['header', '', '', '', '', '', false],
    ['h1', 'room', 'Aucun appel en cours', '', '', '', false],
    ['div', 'status', 'Rejoignez un vocal dans Palvony.', 'status', '', '', false],
    ['ul', 'speakers', '', '', 'Personnes qui parlent', '', false],
    ['p', 'notice', '', '', '', 'notice', true],
    ['nav', '', '', '', 'Commandes de l’appel', '', false],
    ['details', '', '', '', '', '', false],
  ]);
  assert.deepEqual(layout.header.map((c) => [c.id, c.text]), [['', 'Palvony · Appel'], ['ping', '']]);
  assert.deepEqual(layout.buttons, [['Micro', 'mute'], ['Son', 'deafen'], ['Raccrocher', 'hangup'], ['Ouvrir', 'open']]);
  assert.equal(layout.detailsOpen, false);
  assert.equal(layout.summary, 'Personnaliser cette fenêtre');
  assert.deepEqual(layout.settings, [['Apparence', 'theme', 'select-one'], ['Format compact', 'compact', 'checkbox']]);
  assert.deepEqual(layout.options, [['dark', 'Sombre'], ['light', 'Claire'], ['midnight', 'Minuit']]);
  assert.equal(layout.hint,
    'Déplacez et redimensionnez cette fenêtre avec sa barre de titre. Elle reste au-dessus de vos applications.');
  assert.equal(layout.lastScript, '<script src="overlay.js"></script>');
  assert.equal(layout.styleNonce, true);
  assert.deepEqual(layout.listened, ['palvony:overlay']);
  await page.context().close();
});

test('each state is rendered as plain text', async () => {
  const page = await openPage();
  const cases = [
    ['empty room', state({ room: '' }), { room: 'Aucun appel', status: 'Micro actif' }],
    ['absent room', { muted: false, deafened: false, speakers: [] }, { room: 'Aucun appel' }],
    ['muted', state({ muted: true }), { status: 'Micro coupé' }],
    ['muted and deafened', state({ muted: true, deafened: true }), { status: 'Casque coupé' }],
    ['deafened only', state({ deafened: true }), { status: 'Casque coupé' }],
    ['ping 0', state({ ping: 0 }), { ping: '0 ms' }],
    ['ping 42', state({ ping: 42 }), { ping: '42 ms' }],
    ['ping null', state({ ping: null }), { ping: '' }],
    ['ping absent', { room: 'Salon', muted: false, deafened: false, speakers: [] }, { ping: '' }],
    ['speakers in order', state({ speakers: ['Ana', 'Léo', 'Zoé'] }), { speakers: ['Ana', 'Léo', 'Zoé'] }],
    ['markup in names', state({ speakers: ['<b>Ana</b>', '<img src=x onerror="window.__hit=1">'] }),
      { speakers: ['<b>Ana</b>', '<img src=x onerror="window.__hit=1">'] }],
    ['no speakers', state({ speakers: [] }), { speakers: [] }],
    ['speakers absent', { room: 'Salon', muted: false, deafened: false }, { speakers: [] }],
    ['notice', state({ notice: 'Connexion <i>instable</i>' }), { notice: 'Connexion <i>instable</i>' }],
    ['empty notice', state({ notice: '' }), { notice: null, noticeText: '' }],
    ['notice null', state({ notice: null }), { notice: null, noticeText: '' }],
    ['room with markup', state({ room: '<h2>Salon</h2>' }), { room: '<h2>Salon</h2>' }],
  ];
  // A busy state first, so that every case has something to take away.
  const busy = state({ ping: 9, muted: true, speakers: ['X', 'Y'], notice: 'avant' });
  for (const [name, payload, expected] of cases) {
    await push(page, busy);
    await push(page, payload);
    const seen = await view(page);
    for (const [key, value] of Object.entries(expected)) {
      assert.deepEqual(seen[key], value, `${name}: ${key}`);
    }
  }
  // Nothing was parsed as markup: the only element in an entry is its dot, and no handler ran.
  await push(page, state({ speakers: ['<b>Ana</b>'], notice: '<i>x</i>', room: '<h2>y</h2>' }));
  const literal = await page.evaluate(() => ({
    children: [...document.querySelectorAll('#speakers li')].map((li) => [...li.children].map((c) => c.outerHTML)),
    lastNode: document.querySelector('#speakers li').lastChild.nodeType,
    roomChildren: document.getElementById('room').children.length,
    noticeChildren: document.getElementById('notice').children.length,
    hit: window.__hit ?? null,
  }));
  assert.deepEqual(literal.children, [['<span class="dot"></span>']]);
  assert.equal(literal.lastNode, 3 /* Node.TEXT_NODE */);
  assert.equal(literal.roomChildren, 0);
  assert.equal(literal.noticeChildren, 0);
  assert.equal(literal.hit, null);
  await page.context().close();
});

test('the buttons call desktop_overlay_action, and a failed call shows the notice', async () => {
  const page = await openPage();
  for (const label of ['Micro', 'Son', 'Raccrocher', 'Ouvrir']) await page.getByRole('button', { name: label }).click();
  assert.deepEqual(await page.evaluate(() => window.__stub.calls), [
    { command: 'desktop_overlay_action', args: { action: 'mute' } },
    { command: 'desktop_overlay_action', args: { action: 'deafen' } },
    { command: 'desktop_overlay_action', args: { action: 'hangup' } },
    { command: 'desktop_overlay_action', args: { action: 'open' } },
  ]);
  assert.equal((await view(page)).notice, null);

  await push(page, state({ notice: 'Bienvenue' }));
  await page.evaluate(() => { window.__stub.failing = true; });
  await page.getByRole('button', { name: 'Micro' }).click();
  await page.waitForFunction(() => document.getElementById('notice').textContent !== 'Bienvenue');
  assert.equal((await view(page)).notice, FAILED_ACTION);

  // The next state renders the notice afresh.
  await push(page, state({ notice: null }));
  assert.equal((await view(page)).notice, null);
  await page.context().close();
});

const PALETTES = {
  dark: ['#12151b', '#1c222c', '#78dba9', 'rgb(241, 244, 248)'],
  light: ['#f5f7fa', '#e7ecf2', '#16734a', 'rgb(32, 42, 56)'],
  midnight: ['#07090d', '#141924', '#8fb6ff', 'rgb(241, 244, 248)'],
};

const settings = (page) => page.evaluate((key) => {
  const root = getComputedStyle(document.documentElement);
  return {
    palette: ['--bg', '--panel', '--accent'].map((name) => root.getPropertyValue(name).trim())
      .concat(getComputedStyle(document.body).color),
    selected: document.getElementById('theme').value,
    compact: document.getElementById('compact').checked,
    bodyCompact: document.body.classList.contains('compact'),
    stored: localStorage.getItem(key),
  };
}, STORAGE_KEY);

test('theme and compact layout are applied and remembered', async () => {
  const page = await openPage();
  let seen = await settings(page);
  assert.deepEqual(seen.palette, PALETTES.dark);
  assert.equal(seen.stored, '{"theme":"dark","compact":false}');

  await page.locator('summary').click();
  for (const theme of ['light', 'midnight', 'light']) {
    await page.selectOption('#theme', theme);
    seen = await settings(page);
    assert.deepEqual(seen.palette, PALETTES[theme], theme);
    assert.equal(seen.stored, `{"theme":"${theme}","compact":false}`);
  }
  await page.check('#compact');
  seen = await settings(page);
  assert.equal(seen.bodyCompact, true);
  assert.equal(seen.stored, '{"theme":"light","compact":true}');

  // Restored on the next load of the page (the storage of its origin outlives the page).
  await page.reload();
  seen = await settings(page);
  assert.deepEqual([seen.selected, seen.compact, seen.bodyCompact], ['light', true, true]);
  assert.deepEqual(seen.palette, PALETTES.light);
  await page.locator('summary').click();
  await page.uncheck('#compact');
  assert.equal((await settings(page)).bodyCompact, false);
  await page.context().close();
});

test('stored settings that are unknown or unreadable fall back to dark', async () => {
  const cases = [
    ['unknown theme', '{"theme":"neon","compact":false}', { selected: '', palette: PALETTES.dark, compact: false,
      stored: '{"theme":"","compact":false}' }],
    ['empty theme', '{"theme":"","compact":1}', { selected: 'dark', palette: PALETTES.dark, compact: true,
      stored: '{"theme":"dark","compact":true}' }],
    ['no theme', '{"compact":true}', { selected: 'dark', compact: true }],
    ['midnight', '{"theme":"midnight","compact":false}', { selected: 'midnight', palette: PALETTES.midnight }],
    ['not JSON', '{oops', { selected: 'dark', palette: PALETTES.dark, compact: false,
      stored: '{"theme":"dark","compact":false}' }],
    ['JSON null', 'null', { selected: 'dark', compact: false }],
    ['nothing stored', null, { selected: 'dark', compact: false, stored: '{"theme":"dark","compact":false}' }],
  ];
  for (const [name, stored, expected] of cases) {
    const page = await openPage({ stored });
    const seen = await settings(page);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(seen[key], value, `${name}: ${key}`);
    if (name === 'unknown theme') {
      // The empty value written back reads as dark next time.
      await page.reload();
      assert.equal((await settings(page)).selected, 'dark');
    }
    await page.context().close();
  }
});

test('the stylesheet carries the layout values', async () => {
  const page = await openPage();
  await push(page, state({ speakers: ['Ana', 'Léo'], notice: 'Bienvenue' }));
  // The keyboard focus ring of the buttons and of the selector.
  const ring = () => page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return [document.activeElement.id || document.activeElement.textContent, style.outlineStyle, style.outlineWidth,
      style.outlineColor, style.outlineOffset];
  });
  await page.keyboard.press('Tab');
  assert.deepEqual(await ring(), ['Micro', 'solid', '2px', 'rgb(120, 219, 169)', '3px']);
  await page.locator('summary').click();
  await page.keyboard.press('Tab');
  assert.deepEqual(await ring(), ['theme', 'solid', '2px', 'rgb(120, 219, 169)', '3px']);
  const styles = (page, rules) => page.evaluate((rules) => rules.map(([selector, property]) => {
    const element = document.querySelector(selector);
    return getComputedStyle(element, selector.endsWith('::marker') ? '::marker' : null).getPropertyValue(property);
  }), rules);
  const rules = [
    [':root', 'color-scheme', 'dark'],
    ['body', 'margin-top', '0px'],
    ['body', 'font-size', '14px'],
    ['body', 'background-color', 'rgb(18, 21, 27)'],
    ['main', 'box-sizing', 'border-box'],
    ['main', 'padding-top', '20px'],
    ['main', 'padding-left', '20px'],
    ['header', 'display', 'flex'],
    ['header', 'justify-content', 'space-between'],
    ['header', 'color', 'rgb(168, 180, 197)'],
    ['header', 'font-size', '12px'],
    ['#room', 'font-size', '21px'],
    ['#room', 'line-height', '27.3px'],
    ['#room', 'margin-top', '18px'],
    ['#room', 'margin-bottom', '8px'],
    ['#room', 'overflow-wrap', 'anywhere'],
    ['#status', 'color', 'rgb(120, 219, 169)'],
    ['#speakers', 'list-style-type', 'none'],
    ['#speakers', 'padding-left', '0px'],
    ['#speakers', 'margin-top', '20px'],
    ['#speakers', 'margin-bottom', '20px'],
    ['#speakers li', 'display', 'flex'],
    ['#speakers li', 'column-gap', '10px'],
    ['#speakers li', 'padding', '10px 12px'],
    ['#speakers li', 'background-color', 'rgb(28, 34, 44)'],
    ['#speakers li', 'border-radius', '10px'],
    ['#speakers li + li', 'margin-top', '6px'],
    ['.dot', 'width', '8px'],
    ['.dot', 'height', '8px'],
    ['.dot', 'border-radius', '50%'],
    ['.dot', 'background-color', 'rgb(120, 219, 169)'],
    ['.notice', 'border-top', '1px solid rgba(102, 112, 133, 0.333)'],
    ['.notice', 'padding-top', '12px'],
    ['.notice', 'color', 'rgb(234, 203, 140)'],
    ['nav button', 'font-family', await page.evaluate(() => getComputedStyle(document.body).fontFamily)],
    ['nav button', 'color', 'rgb(241, 244, 248)'],
    ['nav button', 'background-color', 'rgb(28, 34, 44)'],
    ['nav button', 'border', '1px solid rgba(102, 112, 133, 0.4)'],
    ['nav button', 'border-radius', '8px'],
    ['nav button', 'padding', '8px'],
    ['#theme', 'background-color', 'rgb(28, 34, 44)'],
    ['#theme', 'border', '1px solid rgba(102, 112, 133, 0.4)'],
    ['#theme', 'border-radius', '8px'],
    ['#theme', 'padding', '8px'],
    ['details', 'border-top', '1px solid rgba(102, 112, 133, 0.333)'],
    ['details', 'margin-top', '20px'],
    ['details', 'padding-top', '14px'],
    ['details', 'color', 'rgb(168, 180, 197)'],
    ['summary', 'cursor', 'pointer'],
    ['.setting', 'display', 'flex'],
    ['.setting', 'justify-content', 'space-between'],
    ['.setting', 'column-gap', '10px'],
    ['.setting', 'margin-top', '12px'],
    ['.setting', 'margin-bottom', '12px'],
  ];
  const seen = await styles(page, rules);
  rules.forEach(([selector, property, expected], index) => assert.equal(seen[index], expected, `${selector} ${property}`));

  await page.check('#compact');
  const compactRules = [
    ['main', 'padding-top', '12px'],
    ['#speakers li', 'padding', '6px 10px'],
    ['#room', 'font-size', '17px'],
    ['#room', 'margin-top', '12px'],
  ];
  const compact = await styles(page, compactRules);
  compactRules.forEach(([selector, property, expected], index) => assert.equal(compact[index], expected, `compact ${selector} ${property}`));
  await page.context().close();
});

test('the content policy holds: no inline script or style runs, and the page needs none', async () => {
  const page = await openPage();
  await push(page, state({ speakers: ['Ana'], notice: 'x' }));
  await page.getByRole('button', { name: 'Micro' }).click();
  assert.deepEqual(await page.evaluate(() => window.__stub.violations), []);
  // The policy is in force: an inline script added now is refused.
  const refused = await page.evaluate(async () => {
    const script = document.createElement('script');
    script.textContent = 'window.__inline = true;';
    document.body.appendChild(script);
    await new Promise((done) => setTimeout(done, 50));
    return { ran: window.__inline === true, violations: window.__stub.violations };
  });
  assert.equal(refused.ran, false);
  assert.deepEqual(refused.violations, ['script-src-elem inline']);
  await page.context().close();
});
