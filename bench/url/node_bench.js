// node's URL class over the corpus written by `bench_url --write-corpus`.
//   node node_bench.js corpus.txt
'use strict';
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length);
const abs = lines.filter((l) => !l.includes('\t'));
const rel = lines.filter((l) => l.includes('\t')).map((l) => l.split('\t'));
const base = new URL(rel[0][1]);

function time(fn, count) {
  const passes = 50;
  fn();
  const t0 = process.hrtime.bigint();
  for (let p = 0; p < passes; ++p) fn();
  const t1 = process.hrtime.bigint();
  return Number(t1 - t0) / (passes * count);
}

let sink = 0;
const absNs = time(() => {
  for (const s of abs) {
    try {
      sink += new URL(s).href.length;
    } catch (e) {
      sink += 1;
    }
  }
}, abs.length);
const relNs = time(() => {
  for (const [r] of rel) {
    try {
      sink += new URL(r, base).href.length;
    } catch (e) {
      sink += 1;
    }
  }
}, rel.length);
const idn = abs.filter((s) => { try { return new URL(s).hostname.includes('xn--'); } catch (e) { return false; } });
const plain = abs.filter((s) => !idn.includes(s));
const over = (set) => time(() => { for (const s of set) { try { sink += new URL(s).href.length; } catch (e) { sink += 1; } } }, set.length);
const plainNs = over(plain), idnNs = over(idn);
console.log(`node ${process.version} new URL()  absolute: ${absNs.toFixed(1)} ns/address   reference+base: ${relNs.toFixed(1)} ns/address  (${sink % 10})`);
console.log(`  of which ${plain.length} without IDNA: ${plainNs.toFixed(1)} ns/address; ${idn.length} with an international domain: ${idnNs.toFixed(1)} ns/address`);
