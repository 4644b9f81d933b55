#!/usr/bin/env node
// Writes long_reference.jsonl: long passwords (the longest the application rates whole, and
// just below) and what the npm package zxcvbn 4.4.2 (pinned in testing/node) says of each,
// rated with the master-password user inputs and the reference year pinned to 2026.
// Run from the repository root: node testdata/strength/make_long_reference.js
'use strict';

const path = require('path');
const fs = require('fs');

const nodeModules = path.join(__dirname, '..', '..', 'testing', 'node', 'node_modules');
const zxcvbn = require(path.join(nodeModules, 'zxcvbn'));
const scoring = require(path.join(nodeModules, 'zxcvbn', 'lib', 'scoring'));
const lists = require(path.join(nodeModules, 'zxcvbn', 'lib', 'frequency_lists'));

scoring.REFERENCE_YEAR = 2026;
const USER_INPUTS = ['ashvelins', 'ash velins', 'password', 'master'];
// The number of characters (Unicode scalar values) the application rates.
const RATED = 256;

// mulberry32, seeded: the same file on every run.
let state = 0x10ad5eed;
function random() {
  state = (state + 0x6d2b79f5) | 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const pick = (array) => array[int(0, array.length - 1)];

const L33T = { a: '4@', b: '8', c: '({[<', e: '3', g: '69', i: '1!|', l: '1|7', o: '0', s: '$5', t: '+7', x: '%', z: '2' };
const leet = (word) => word.split('').map((c) => (L33T[c] ? pick(L33T[c]) : c)).join('');

// Units that long passwords repeat or run together, each a costly case for some matcher.
const UNITS = [
  'a', '1', '€', '😀', 'ab', 'abc', 'Aa1', 'xyz!', 'p4$$w0rd|1!7+', 'password', 'ashvelins', 'ash velins',
  'abcdefghijklmnopqrstuvwxyz', '0123456789', 'zyxwvutsrqponmlkjihgfedcba', 'αβγδεζηθικλμνξοπρστυφχψω',
  'qwertyuiop', '1qaz2wsx3edc', 'zxcvbnm,./', '7894561230', '!QAZ@WSX#EDC', '1999', '12/25/1999', 'ßİΣ👍🏽',
];
const PRINTABLE = Array.from({ length: 95 }, (_, k) => String.fromCharCode(32 + k)).join('');
const words = [].concat(lists.passwords.slice(0, 3000), lists.english_wikipedia.slice(0, 3000), lists.female_names.slice(0, 1000));
const RUNS = [
  () => pick(words),
  () => leet(pick(words)),
  () => `${int(1, 31)}${pick(['', '/', '-', '.'])}${int(1, 12)}${pick(['', '/', '-', '.'])}${int(1930, 2040)}`,
  () => Array.from({ length: int(4, 12) }, () => PRINTABLE[int(0, 94)]).join(''),
  () => pick(UNITS),
];

// The first `length` characters (Unicode scalar values) of a text made by `next`.
function fill(length, next) {
  let text = '';
  while (Array.from(text).length < length) text += next();
  return Array.from(text).slice(0, length).join('');
}

const passwords = [];
for (const unit of UNITS) {
  passwords.push(fill(RATED, () => unit));
  passwords.push(fill(int(RATED - 16, RATED - 1), () => unit));
}
for (const run of RUNS) {
  passwords.push(fill(RATED, run));
  passwords.push(fill(int(RATED - 16, RATED - 1), run));
}
// Every l33t character: the reference needs most of a minute for this one.
passwords.push(fill(RATED, () => '4@8({[<3!1|7$5+%2'));

const lines = passwords.map((password) => {
  const result = zxcvbn(password, USER_INPUTS);
  return JSON.stringify({
    password, score: result.score, guesses_log10: result.guesses_log10,
    warning: result.feedback.warning, suggestions: result.feedback.suggestions,
  });
});
fs.writeFileSync(path.join(__dirname, 'long_reference.jsonl'), lines.join('\n') + '\n');
