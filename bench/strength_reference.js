// The reference side of strength_bench: rates the passwords of a corpus file (one JSON object
// with "password" per line) with the npm package zxcvbn and prints the timings as JSON.
// Usage: node strength_reference.js <node_modules folder> <reference.jsonl> <step>
'use strict';
const fs = require('fs');
const path = require('path');
const [modules, corpusPath, stepText] = process.argv.slice(2);
const inputs = ['ashvelins', 'ash velins', 'password', 'master'];
const step = Number(stepText);
const passwords = fs.readFileSync(corpusPath, 'utf8').trim().split('\n')
  .map((line) => JSON.parse(line).password).filter((_, k) => k % step === 0);
const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;

let start = process.hrtime.bigint();
const zxcvbn = require(path.resolve(modules, 'zxcvbn'));
const loadMs = ms(start);
start = process.hrtime.bigint();
zxcvbn(passwords[0], inputs);
const firstMs = ms(start);
// Warm-up: one pass, so that the engine has compiled the hot paths.
for (const password of passwords) zxcvbn(password, inputs);
const times = passwords.map((password) => {
  const t = process.hrtime.bigint();
  zxcvbn(password, inputs);
  return ms(t);
});
times.sort((a, b) => a - b);
const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
process.stdout.write(JSON.stringify({
  count: times.length, load_ms: loadMs, first_ms: firstMs, median_ms: at(0.5), p90_ms: at(0.9),
  p99_ms: at(0.99), max_ms: times[times.length - 1],
  total_ms: times.reduce((a, b) => a + b, 0), rss_mb: process.memoryUsage().rss / 1048576,
}) + '\n');
