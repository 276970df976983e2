// The page scripts of the opener, the notification stand-in and the drag
// regions, run in node against a small stand-in of the page's objects.
//   node page_scripts_test.js <the built framework/page folder>
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');
const assert = require('assert');

const dir = process.argv[2];
const source = (name) => fs.readFileSync(path.join(dir, name), 'utf8');

// A page with one window object, whose bridge records every call.
function makePage(answers = {}) {
  const calls = [];
  const window = new EventTarget();
  window.__TAVU_IPC__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.resolve(null);
    },
  };
  const context = vm.createContext({ window, URL, EventTarget, Event, console, TypeError, Promise });
  return { window, calls, run: (name) => vm.runInContext(source(name), context), context };
}

// An element with attributes and a parent, enough for closest() and links.
function element(tag, attrs = {}, parent = null) {
  return {
    tagName: tag.toUpperCase(),
    parent,
    attrs,
    hasAttribute(n) { return n in this.attrs; },
    getAttribute(n) { return n in this.attrs ? this.attrs[n] : null; },
    get href() { return 'href' in this.attrs ? new URL(this.attrs.href, 'tavu://localhost/index.html').href : ''; },
    get target() { return this.attrs.target || ''; },
    closest(selector) {
      const name = selector.slice(1, -1);
      for (let e = this; e; e = e.parent) if (e.hasAttribute(name)) return e;
      return null;
    },
  };
}

function click(window, target, init = {}) {
  const event = new Event('click', { cancelable: true, bubbles: true });
  const pathList = [];
  for (let e = target; e; e = e.parent) pathList.push(e);
  Object.assign(event, { button: 0, metaKey: false, altKey: false, ctrlKey: false, shiftKey: false }, init);
  event.composedPath = () => pathList;
  if (init.prevented) event.preventDefault();
  window.dispatchEvent(event);
  return event;
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });
// Objects made inside the page's context have that context's prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));

test('opener: which link clicks the system opens', () => {
  const cases = [
    // [attrs, modifiers, opened]
    [{ href: 'https://www.yargitay.gov.tr/', target: '_blank' }, {}, true],
    [{ href: 'http://example.org/a', target: '_blank' }, {}, true],
    [{ href: 'mailto:destek@quodrix.ai', target: '_blank' }, {}, true],
    [{ href: 'tel:+902120000000' }, { ctrlKey: true }, true],
    [{ href: 'https://quodrix.ai/' }, { shiftKey: true }, true],
    [{ href: 'https://quodrix.ai/' }, {}, false],
    [{ href: '/dashboard', target: '_blank' }, {}, false],
    [{ href: 'file:///etc/passwd', target: '_blank' }, {}, false],
    [{ href: 'vscode:extension/x', target: '_blank' }, {}, false],
    [{ href: 'https://quodrix.ai/', target: '_blank' }, { metaKey: true }, false],
    [{ href: 'https://quodrix.ai/', target: '_blank' }, { altKey: true }, false],
    [{ href: 'https://quodrix.ai/', target: '_blank' }, { button: 1 }, false],
    [{ href: 'https://quodrix.ai/', target: '_blank' }, { prevented: true }, false],
    [{ target: '_blank' }, {}, false],
  ];
  for (const [attrs, mods, opened] of cases) {
    const page = makePage();
    page.run('opener.js');
    const link = element('a', attrs);
    const inner = element('span', {}, link);
    const ev = click(page.window, inner, mods);
    const label = JSON.stringify([attrs, mods]);
    if (opened) {
      assert.deepStrictEqual(plain(page.calls), [{ cmd: 'plugin:opener|open_url', args: { url: link.href } }], label);
      assert.ok(ev.defaultPrevented, label);
    } else {
      assert.deepStrictEqual(page.calls, [], label);
      assert.strictEqual(ev.defaultPrevented, !!mods.prevented, label);
    }
  }
});

test('notification: granted at once, read-only, sends through the plugin', async () => {
  const page = makePage({ 'plugin:notification|request_permission': 'granted' });
  page.run('notification.js');
  const N = page.window.Notification;
  assert.strictEqual(N.permission, 'granted');
  assert.deepStrictEqual(page.calls, []);  // nothing asked to get there
  vm.runInContext('try { window.Notification.permission = "denied"; } catch (e) {}', page.context);
  assert.strictEqual(N.permission, 'granted');
  vm.runInContext('window.Notification = null', page.context);
  assert.strictEqual(page.window.Notification, N);

  let shown = false;
  const n = new N('Rapor hazır', { body: 'Karar analizi tamamlandı' });
  n.onshow = () => { shown = true; };
  await new Promise((r) => setImmediate(r));
  assert.deepStrictEqual(plain(page.calls), [{ cmd: 'plugin:notification|notify',
    args: { options: { title: 'Rapor hazır', body: 'Karar analizi tamamlandı' } } }]);
  assert.ok(shown);

  let answered;
  assert.strictEqual(await N.requestPermission((p) => { answered = p; }), 'granted');
  assert.strictEqual(answered, 'granted');
  assert.throws(() => new N());
});

test('drag regions: single press moves, double press toggles maximize', () => {
  const page = makePage();
  page.run('drag.js');
  const bar = element('div', { 'data-tavu-drag-region': '' });
  const title = element('span', {}, bar);
  const button = element('button', { 'data-tavu-drag-region': 'false' }, bar);
  const other = element('div');
  const press = (target, init) => {
    const ev = new Event('mousedown', { cancelable: true });
    Object.assign(ev, { button: 0, detail: 1 }, init);
    Object.defineProperty(ev, 'target', { value: target });
    page.window.dispatchEvent(ev);
    return ev;
  };
  assert.ok(press(title).defaultPrevented);
  press(bar, { detail: 2 });
  press(bar, { button: 2 });
  press(button);
  press(other);
  assert.deepStrictEqual(page.calls.map((c) => c.cmd),
    ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize']);
});

(async () => {
  let failed = 0;
  for (const t of tests) {
    try {
      await t.fn();
      console.log('ok   ' + t.name);
    } catch (e) {
      failed++;
      console.log('FAIL ' + t.name + '\n' + e.stack);
    }
  }
  process.exit(failed ? 1 : 0);
})();
