// Deterministic corpus of URL inputs: realistic addresses, hostile forms and
// relative references against several bases. Each item is [input] or
// [input, base].
'use strict';

function rng(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SCHEMES = [
  'http', 'https', 'HTTP', 'hTtPs', 'ftp', 'ws', 'wss', 'file', 'FILE', 'mailto', 'data', 'javascript',
  'foo', 'git+ssh', 'a', 'blob', 'about', 'urn', 'sc', 'nonspecial', 'h.t-t+p', '1http', 'ht tp', 'ht%74p',
  'httpß', '', 'x',
];
const SEPARATORS = ['://', ':/', ':', ':\\\\', ':///', ':\\/', ':/\\', ':////', '://\\', ': //', ':/ /'];
const USERINFO = [
  '', '', '', '', 'user@', 'user:pass@', ':@', '@', 'u:p:q@', 'a@b@', '%41@', 'ü:ß@', 'user name@',
  'us\ter@', 'u:@', ':p@', 'a:b@c:d@', 'x"<>`{}|^@', 'us/er@', '[u]@', 'u;=@',
];
const HOSTS = [
  'example.com', 'EXAMPLE.COM', 'sub.example.co.uk', 'www.example.org', 'localhost', 'LOCALHOST',
  '127.0.0.1', '0x7f.0.0.1', '0177.0.0.1', '2130706433', '0x7f000001', '127.1', '127.0.1', '1.2.3.4.5',
  '1.2.3.256', '256.256.256.256', '4294967295', '4294967296', '0x100000000', '1.2.3.4.', '0.0.0.0', '0',
  '0x', '0x.0x.0', '09.1.1.1', '1.0x', '1..2', '0X7F.1', '00000000000000000001.1', '0x0000000000000001',
  '1.2.3.4..', '.1.2.3.4', '1.2.0x10000', '1.0xffffff', '1.0x1000000', '255.255.255.255', '0.0.0.0x100',
  '1e1.1', '0o1.1', '１２７.０.０.１', '127。0。0。1', '0x7f%2e1', '%31%32%37.1',
  '[::1]', '[::]', '[1:2:3:4:5:6:7:8]', '[::ffff:127.0.0.1]', '[::ffff:7f00:1]', '[1::2:3]',
  '[0:0:1:0:0:0:0:1]', '[1:0:0:2:0:0:0:3]', '[::1.2.3.4]', '[1:2:3:4:5:6:1.2.3.4]', '[:1]', '[1:]',
  '[1::2::3]', '[::1%25eth0]', '[FFFF::]', '[::127.0.0.01]', '[g::]', '[1:2:3:4:5:6:7:8:9]',
  '[1:2:3:4:5:6:7::]', '[::1:2:3:4:5:6:7]', '[0:0:0:0:0:0:0:0]', '[::ffff:1.2.3]', '[::ffff:1.2.3.4.5]',
  '[::ffff:256.1.1.1]', '[1.2.3.4]', '[::1', '::1]', '[]', '[[::1]]', '[::1]x', '[0000:0000:0000::1]',
  '[12345::]', '[1:2:3:4:5:6:7:1.2.3.4]', '[::ffff:0x7f.1]',
  'bücher.de', 'ÄÖÜ.com', 'faß.de', 'ΣΑΣ.gr', 'пример.рф', '日本語。jp', 'ｅｘａｍｐｌｅ.com', 'ＥＸＡＭＰＬＥ．ＣＯＭ',
  'xn--bcher-kva.de', 'XN--BCHER-KVA.DE', 'xn--zca.de', 'xn--a.com', 'xn--', 'xn--.com', 'xn--abc-.com',
  'xn--ls8h.la', 'xn--n3h.net', 'xn--nxasmq6b.com', 'xn--mgbh0fb.xn--kgbechtv', 'a.xn--p1ai',
  'example%2Ecom', '%65xample.com', 'ex%00ample.com', 'exa mple.com', 'a<b.com', 'a^b', 'a|b', 'a%b',
  'a%zz', '%41.com', '%C3%BC.de', '%ff.com', '%E2%80%8B.com', 'ab--c.com', '-a.com', 'a-.com', '_a.com',
  'a_b', 'a*b', "a'b", 'a!b$c&d(e)f+g,h;i=j', 'a~b', 'a`b', 'a{b}', '.com', 'example.com.', '...', 'a.b.c.d.e',
  '1.2.3', 'foo.0x10', 'foo.09', 'foo.1', '1.2.3.4.com', 'com.1', '0x1.example', 'foo.0x', 'foo.0xg',
  'foo.1.', 'a\u00adb.com', '\u00ad', 'a\u200db.com', 'a\u200cb.com', 'x\ufeffy.com', 'exam\u0000ple',
  'a\u007fb', 'a\u0001b', '١.com', 'אב.il', 'a.אב', '1a.אב', 'ملف.com', 'a١.com', 'Ⅻ.com', 'ﬀ.com',
  'ß.com', 'ς.gr', '☕.example', 'ab\u0301.com', '\u0301a.com', 'a\u3002b', 'a\uff0eb', 'a\uff61b',
  '⒈.com', 'ǅ.com', 'İ.com', 'K.com', 'x.y.z.w.v.u.t', 'a..b', 'a.-b', 'www..com', '%5B::1%5D', '%3A',
  '%2F', '%25', '%40', 'a%3Ab', 'a%2Fb', 'a%5Cb', '%20', 'ho%09st', 'a%7Fb',
];
const PORTS = [
  '', '', '', '', ':', ':80', ':443', ':21', ':0', ':65535', ':65536', ':99999999999', ':8080', ':0080',
  ':a', ':-1', ': 80', ':8 0', ':1:2', ':00000000000000000000000443', ':８０', ':80a', ':0x50',
];
const PATHS = [
  '', '/', '/', '/a/b/c', '/a/../b', '/./a', '/a/./b/.', '/a/%2e/b', '/a/%2E%2e/b', '/..', '/../..',
  '/.%2e/', '/%2e./', '/a/%2e%2E', '\\a\\b', '/a\\b', '/C:/x', '/C|/x', '/c:', '/C|', '//a//b', '/ü/ö',
  '/a b', '/a%20b', '/a"b<c>`{}', '/%zz', '/%', '/?', '/;x', '/a\tb', '/a\nb', '/a\rb', '/~user',
  '/a/b/../../..', '/../C:', '/./C|/..', '/index.html', '/path/to/file.pdf', '/dosya%C3%BC.pdf',
  "/a'b!$&()*+,;=:@", '/a^b|c', '/%00', '/\u0000', '/\u007f', '/a\u3000b', '/.a', '/..a', '/a.', '/a..',
  '/.../', '/%2e%2e%2f', '/a/..%2f', '/.//x', '/C:/../../D:', '/C%3A/x', '/c:/', '/ab:/',
];
const QUERIES = [
  '', '', '', '?', '?a=1&b=2', '?q=a b', "?'\"<>", '?ü', '?%zz', '?a=1?b', '?`{}', '?\u0000', '?a#b',
  '?%20', '?+', '?a=b\\c',
];
const FRAGMENTS = ['', '', '', '#', '#frag', '# a', '#ü', '#`<>"', '##', '#%00', '#a?b', '#\u0001', '#{}'];
const JUNK = [' ', '\t', '\u0000', '\u001f', '\n', '\r', '\u000b', '\u000c', '  \t', '\u007f'];
const HOSTILE = [
  '/', '\\', ':', '@', '?', '#', '[', ']', '%', '.', ' ', '\t', '\n', '\r', '\u0000', '\u001f', '\u007f',
  '"', '<', '>', '^', '|', '`', '{', '}', "'", '0', '1', '9', 'x', 'X', 'a', 'Z', '-', '+', '_', '~', '%2e',
  '%2E', '%00', '%25', '%41', '%C3%BC', '%zz', '..', '://', '//', '::', 'ü', 'ß', 'İ', '\u00ad', '\u200d',
  '\u3002', '\uff0e', '日', '💩', '☃', 'ς', '\ufffd', '\ufeff', 'xn--', '0x', '@@', 'C:', 'c|', '\u0301',
  'א', '١',
];
const BASES = [
  'http://example.com/a/b/c?q#f', 'https://user:pass@host:8080/dir/file.html', 'file:///C:/dir/file',
  'file://host/share/x', 'file:///home/u/doc.txt', 'file:///', 'foo://host/a/b', 'nonspecial:/a/b',
  'about:blank', 'mailto:x@y', 'data:text/plain,hi', 'sc://ñ/x', 'http://[::1]:81/p/', 'ws://w/a',
  'http://a', 'foo:/', 'foo://', 'http://example.com/a/b/c/d;p?q', 'blob:https://a/b',
];
const RELATIVE = [
  '', 'x', './x', '../x', '../../../x', '/x', '//h/x', '///x', '\\\\h\\x', '?q', '#f', '..', '.', 'x?y#z',
  'C:/x', 'C|', '/C:', 'C|/x', 'file:x', 'file:/x', 'file:C:/x', 'http:x', 'http:/x', 'https:x',
  'HTTP:\\\\x', '//', '/..//x', '%2e%2e/x', ':x', 'a:b', '  x  ', 'x\ty', '\\x', 'http://', '#', '?', 'ü',
  '../C|/x', 'g;x=1/../y', 'g?y/./x', '../../../g', '/./g', 'g.', '.g', 'g..', '..g', './../g', 'g/./h',
  'g#s/../x', ';x', '//[::1]/x', '//0x7f.1', 'foo:x', 'foo:/x', '///C:', '/\\x', '\\\\', '//x:80',
  '//@x', '//x@', '?#', 'C:', 'c:\\x', 'file:', 'file://', 'file:///C|', 'file:..', 'file:?q', 'file:#f',
  'sc:x', 'sc://x/', 'blank', '%zz', '//ü/', '//%41/', 'x/../../C:/y',
];

function pick(r, a) {
  return a[Math.floor(r() * a.length)];
}

function structured(r) {
  const scheme = pick(r, SCHEMES);
  const sep = r() < 0.7 ? '://' : pick(r, SEPARATORS);
  let s = scheme + sep + pick(r, USERINFO) + pick(r, HOSTS) + pick(r, PORTS) + pick(r, PATHS) +
          pick(r, QUERIES) + pick(r, FRAGMENTS);
  if (r() < 0.1) s = pick(r, JUNK) + s;
  if (r() < 0.1) s = s + pick(r, JUNK);
  return s;
}

function mutate(r, s) {
  let cps = Array.from(s);
  const k = 1 + Math.floor(r() * 4);
  for (let i = 0; i < k; ++i) {
    const pos = Math.floor(r() * (cps.length + 1));
    const op = r();
    if (op < 0.45) {
      cps.splice(pos, 0, ...Array.from(pick(r, HOSTILE)));
    } else if (op < 0.6 && cps.length) {
      cps.splice(Math.min(pos, cps.length - 1), 1);
    } else if (op < 0.7 && cps.length) {
      const p = Math.min(pos, cps.length - 1);
      cps[p] = pick(r, HOSTILE);
    } else if (op < 0.8 && cps.length) {
      const p = Math.min(pos, cps.length - 1);
      const c = cps[p];
      cps[p] = c === c.toUpperCase() ? c.toLowerCase() : c.toUpperCase();
    } else if (op < 0.9 && cps.length) {
      const a = Math.floor(r() * cps.length), b = Math.min(cps.length, a + Math.floor(r() * 6));
      cps.splice(pos, 0, ...cps.slice(a, b));
    } else if (cps.length) {
      const p = Math.min(pos, cps.length - 1);
      const ch = cps[p];
      if (ch.length === 1 && ch.charCodeAt(0) < 0x80) {
        cps[p] = '%' + ch.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0');
      }
    }
  }
  return cps.join('');
}

function junk(r) {
  let s = '';
  const n = Math.floor(r() * 20);
  for (let i = 0; i < n; ++i) s += pick(r, HOSTILE);
  return s;
}

function generate(count, seed = 20261213) {
  const r = rng(seed);
  const out = [];
  // Every listed host and relative reference at least once.
  for (const h of HOSTS) {
    out.push(['http://' + h + '/']);
    out.push(['foo://' + h + '/']);
    out.push(['file://' + h + '/x']);
  }
  for (const rel of RELATIVE) {
    for (const b of BASES) out.push([rel, b]);
  }
  for (const p of PATHS) {
    out.push(['http://h' + p]);
    out.push(['foo:' + p]);
    out.push(['file://' + p]);
  }
  while (out.length < count) {
    const x = r();
    if (x < 0.35) {
      out.push([structured(r)]);
    } else if (x < 0.65) {
      out.push([mutate(r, structured(r))]);
    } else if (x < 0.9) {
      let rel = r() < 0.5 ? pick(r, RELATIVE) : mutate(r, pick(r, RELATIVE) + pick(r, PATHS) + pick(r, QUERIES));
      if (r() < 0.15) rel = mutate(r, rel);
      out.push([rel, r() < 0.9 ? pick(r, BASES) : mutate(r, pick(r, BASES))]);
    } else {
      out.push([junk(r)]);
    }
  }
  return out;
}

module.exports = { generate, rng };
