// Differential test: the same generated inputs through tavu-url and through
// node's URL class; every difference must fall in one of the explained
// classes below, else the test fails and prints the cases.
//
//   node diff_test.js path/to/tavu-url [count]
'use strict';

const { spawnSync } = require('child_process');
const { generate } = require('./corpus.js');

const tool = process.argv[2];
const count = Number(process.argv[3] || 120000);
if (!tool) {
  console.error('usage: diff_test.js path/to/tavu-url [count]');
  process.exit(2);
}

const FIELDS = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash'];

function viaNode(item) {
  try {
    const u = item.length > 1 ? new URL(item[0], item[1]) : new URL(item[0]);
    const o = {};
    for (const f of FIELDS) o[f] = u[f];
    return o;
  } catch (e) {
    return { failure: true };
  }
}

// The input as the parser sees it: no leading or trailing C0 controls or
// spaces, no tabs or newlines.
function clean(s) {
  return s.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
}

const isSingleDot = (s) => s === '.' || s.toLowerCase() === '%2e';
const isDoubleDot = (s) => ['..', '.%2e', '%2e.', '%2e%2e'].includes(s.toLowerCase());

// The standard's handling of "." and ".." segments, applied to a finished
// hierarchical path.
function removeDotSegments(pathname, isFile) {
  const segs = pathname.split('/').slice(1);
  const out = [];
  segs.forEach((seg, i) => {
    const last = i === segs.length - 1;
    if (isDoubleDot(seg)) {
      if (!(isFile && out.length === 1 && /^[A-Za-z]:$/.test(out[0]))) out.pop();
      if (last) out.push('');
    } else if (isSingleDot(seg)) {
      if (last) out.push('');
    } else {
      out.push(seg);
    }
  });
  return '/' + out.join('/');
}

// href = head + tail, the tail starting at the first "?" or "#" (neither can
// appear before the query or fragment of a serialised URL).
function splitHref(href) {
  const i = href.search(/[?#]/);
  return i < 0 ? [href, ''] : [href.slice(0, i), href.slice(i)];
}

// Whether the two hrefs differ only in the path, given the two paths.
function onlyPathDiffers(ours, theirs) {
  const [h1, t1] = splitHref(ours.href), [h2, t2] = splitHref(theirs.href);
  return t1 === t2 && h1.endsWith(ours.pathname) && h2.endsWith(theirs.pathname) &&
      h1.slice(0, h1.length - ours.pathname.length) === h2.slice(0, h2.length - theirs.pathname.length);
}

function sameExcept(ours, theirs, fields) {
  return FIELDS.every((f) => fields.includes(f) || ours[f] === theirs[f]);
}

function labelsIdnaMayRefuse(hostname) {
  // Labels where UTS #46 as the URL rules set it up may refuse what node
  // accepts: A-labels (whose Unicode form must itself be valid and in mapped
  // form) and labels of a Bidi domain (node does not apply the Bidi rule).
  return hostname.split('.').some((l) => l.startsWith('xn--') || /[^\u0000-\u007f]/.test(l)) ||
      /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/.test(hostname);
}

// Differences that are known and explained; each returns the class, or null.
function explain(item, ours, theirs) {
  const input = clean(item[0]);

  // IDNA. The URL rules ask for UTS #46 with CheckHyphens, UseSTD3ASCIIRules
  // and VerifyDnsLength off and CheckBidi and CheckJoiners on; ICU applies
  // them here. Node does not apply the Bidi rule (RFC 5893) that CheckBidi
  // asks for ("١" or "w١" pass there) and lets through some A-labels
  // whose Unicode form UTS #46 refuses ("xn--abc-"). So a domain with a
  // non-ASCII or "xn--" label may be refused here and accepted by node: the
  // failure is then "invalid international domain name". Never the other
  // way round, and never a different serialisation of an accepted domain.
  if (ours.failure === 'invalid international domain name') {
    const hosts = [];
    if (!theirs.failure) hosts.push(theirs.hostname);
    if (item.length > 1) {
      try {
        hosts.push(new URL(item[1]).hostname);
      } catch (e) {}
    }
    const decoded = item.map(clean).join(' ').replace(/%([0-9a-f]{2})/gi, (m, h) => String.fromCharCode(parseInt(h, 16)));
    const idnaInput = /[^\u0000-\u007f]|xn--/i.test(decoded);
    if (idnaInput && hosts.some(labelsIdnaMayRefuse) && (!theirs.failure || hosts.length > 1)) {
      return 'IDNA: UTS #46 (Bidi rule, A-label checks) refuses what node accepts';
    }
  }
  if (ours.failure || theirs.failure) {
    // Node 20 resolves a reference holding a fragment against a base with
    // an opaque path (new URL("x#y", "about:blank") is "about:blank/x#y");
    // the standard fails every reference that does not start with "#" there.
    if (ours.failure === 'relative URL with a cannot-be-a-base base' && !theirs.failure &&
        !input.startsWith('#') && input.includes('#')) {
      return 'node: x#y against an opaque-path base';
    }
    return null;
  }

  // The standard drops the spaces that end an opaque path right before "?"
  // or "#" (so that the serialisation re-parses to itself); node 20 keeps
  // them.
  if (!ours.pathname.startsWith('/') && theirs.pathname.endsWith(' ') &&
      theirs.pathname.replace(/ +$/, '') === ours.pathname && sameExcept(ours, theirs, ['href', 'pathname']) &&
      onlyPathDiffers(ours, theirs)) {
    return 'standard revision: opaque path ending in spaces before ? or #';
  }

  // The standard percent-encodes "^" in hierarchical paths (since 2025);
  // node 20 keeps it bare.
  if (theirs.pathname.startsWith('/') && theirs.pathname.includes('^') &&
      sameExcept(ours, theirs, ['href', 'pathname'])) {
    const fixed = { ...theirs, pathname: theirs.pathname.replaceAll('^', '%5E') };
    if (ours.pathname === fixed.pathname && onlyPathDiffers(ours, theirs)) {
      return 'standard revision: "^" percent-encoded in paths';
    }
    // Together with one of node's path defects below.
    theirs = { ...theirs, pathname: fixed.pathname, href: fixed.href };
    const [h, t] = splitHref(theirs.href);
    theirs.href = h.replaceAll('^', '%5E') + t;
    if (!theirs.href.startsWith(theirs.protocol)) return null;
  }

  if (!sameExcept(ours, theirs, ['href', 'pathname', 'search'])) return null;
  const hierarchical = theirs.pathname.startsWith('/');

  // Node 20 leaves "." and ".." segments in some paths ("http://h/a/.b/.."
  // stays as it is); the standard never serialises a hierarchical path with
  // such a segment. Ours must equal node's path with them resolved.
  if (hierarchical && theirs.pathname.split('/').some((s) => isSingleDot(s) || isDoubleDot(s)) &&
      ours.search === theirs.search &&
      ours.pathname === removeDotSegments(theirs.pathname, theirs.protocol === 'file:') &&
      onlyPathDiffers(ours, theirs)) {
    return 'node: dot segments left in the path';
  }

  // Node 20 takes any first segment of a file path that starts with a letter
  // and ":" ("a:b", "u:@x", "C:c|dir") for a drive letter: ".." does not
  // remove it and a reference keeps it from the base. Only a two-character
  // drive letter ("C:", "c|") behaves so in the standard.
  if (theirs.protocol === 'file:' && /^\/[A-Za-z]:[^/]/.test(theirs.pathname) && ours.search === theirs.search &&
      onlyPathDiffers(ours, theirs)) {
    const first = theirs.pathname.split('/')[1];
    const rest = theirs.pathname.replace(/^\/[^/]*/, '');
    if (ours.pathname === (rest || '/') || ours.pathname === rest) {
      return 'node: a file segment "X:..." taken for a drive letter';
    }
    // Kept from the base in place of the reference's own drive letter.
    if (item.length > 1 && /^\/[A-Za-z]:\//.test(ours.pathname) && !ours.pathname.startsWith('/' + first + '/')) {
      try {
        if (new URL(item[1]).pathname.split('/')[1] === first) return 'node: a file segment "X:..." taken for a drive letter';
      } catch (e) {}
    }
  }

  // Node 20 drops the empty segment that ".." leaves when the path of a
  // non-special URL is already empty ("sc:/.." gives "sc:"; the standard
  // gives "sc:/", as it does for "sc:/a/..").
  if (ours.pathname === '/' && theirs.pathname === '' && ours.search === theirs.search &&
      /(^|[\/\\])(\.|%2e)(\.|%2e)([\/?#]|$)/i.test(input) &&
      onlyPathDiffers(ours, theirs)) {
    return 'node: ".." on an empty non-special path';
  }

  // Node 20 loses a base's empty query when it copies it ("" or "#x"
  // against "http://a/b?" gives no "?"); the standard keeps the empty query.
  if (item.length > 1 && ours.pathname === theirs.pathname && ours.search === '' && theirs.search === '' &&
      /^(#.*)?$/s.test(input) && ours.href === theirs.href.replace(/(#.*)?$/s, '?$1')) {
    return "node: a base's empty query is lost";
  }
  return null;
}

function same(ours, theirs) {
  if (ours.failure || theirs.failure) return Boolean(ours.failure) === Boolean(theirs.failure);
  return FIELDS.every((f) => ours[f] === theirs[f]);
}

const items = generate(count, Number(process.env.URL_DIFF_SEED || 20261213));
const input = items.map((it) => JSON.stringify(it)).join('\n') + '\n';
const run = spawnSync(tool, ['--json'], { input, maxBuffer: 1 << 30, encoding: 'utf8' });
if (run.status !== 0) {
  console.error('tavu-url failed', run.status, run.signal, run.stderr);
  process.exit(1);
}
const lines = run.stdout.split('\n');
if (lines.length - 1 !== items.length) {
  console.error(`tavu-url answered ${lines.length - 1} lines for ${items.length} inputs`);
  process.exit(1);
}

const explained = new Map();
const unexplained = [];
let successes = 0;
for (let i = 0; i < items.length; ++i) {
  const ours = JSON.parse(lines[i]);
  const theirs = viaNode(items[i]);
  if (!theirs.failure) ++successes;
  if (same(ours, theirs)) continue;
  const why = explain(items[i], ours, theirs);
  if (why) {
    if (!explained.has(why)) explained.set(why, []);
    explained.get(why).push(items[i]);
  } else {
    unexplained.push({ item: items[i], ours, theirs });
  }
}

console.log(`${items.length} inputs, ${successes} parse in node, ${unexplained.length} unexplained differences`);
for (const [why, list] of explained) {
  console.log(`explained (${list.length}): ${why}; e.g. ${JSON.stringify(list.slice(0, 3))}`);
}
for (const d of unexplained.slice(0, 40)) {
  console.log(JSON.stringify(d.item));
  console.log('  ours:  ' + JSON.stringify(d.ours));
  console.log('  node:  ' + JSON.stringify(d.theirs));
}
process.exit(unexplained.length ? 1 : 0);
