#!/usr/bin/env node
// Writes reference.jsonl: a deterministic corpus of passwords and what the npm package zxcvbn
// 4.4.2 (pinned in testing/node) says of each, rated with the master-password user inputs.
// Run from the repository root: node testdata/strength/make_reference.js
'use strict';

const path = require('path');
const fs = require('fs');

const nodeModules = path.join(__dirname, '..', '..', 'testing', 'node', 'node_modules');
const zxcvbn = require(path.join(nodeModules, 'zxcvbn'));
const scoring = require(path.join(nodeModules, 'zxcvbn', 'lib', 'scoring'));
const lists = require(path.join(nodeModules, 'zxcvbn', 'lib', 'frequency_lists'));
const graphs = require(path.join(nodeModules, 'zxcvbn', 'lib', 'adjacency_graphs'));

// Dates are rated by their distance to the current year; pin it so the file stays valid.
const REFERENCE_YEAR = 2026;
scoring.REFERENCE_YEAR = REFERENCE_YEAR;
const USER_INPUTS = ['ashvelins', 'ash velins', 'password', 'master'];
const TARGET = 12000;

// mulberry32: a small seeded generator, so the corpus is the same on every run.
let state = 0x5eed1234;
function random() {
  state = (state + 0x6d2b79f5) | 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));
const pick = (array) => array[int(0, array.length - 1)];
const chance = (p) => random() < p;

const L33T = {
  a: ['4', '@'], b: ['8'], c: ['(', '{', '[', '<'], e: ['3'], g: ['6', '9'],
  i: ['1', '!', '|'], l: ['1', '|', '7'], o: ['0'], s: ['$', '5'], t: ['+', '7'],
  x: ['%'], z: ['2'],
};
const SEPARATORS = ['', '', '', ' ', '-', '_', '.', '/', '\\', '!', '#', '1', '2', '\u00a0'];
const PRINTABLE = Array.from({length: 95}, (_, k) => String.fromCharCode(32 + k));
const NON_ASCII_WORDS = [
  'äpfelbäume', 'straße', 'STRASSE', 'Ölfässer', 'café', 'naïveté', 'ŁÓDŹ', 'żółć',
  'ΟΔΥΣΣΕΥΣ', 'Σίσυφος', 'ΣΑΣ', 'παράθυρο', 'Москва', 'ПАРОЛЬ', 'пароль', 'ЁЛКА',
  'İstanbul', 'IĞDIR', 'ışık', 'çiğköfte', '日本語', 'パスワード', '비밀번호', '密码',
  'مرحبا', 'שלום', 'हिन्दी', 'ﬁnance', 'Ǆungla', 'ǅ', '\u212Ailler', '\u212Bngstrom',
  'e\u0301te\u0301', 'n\u0303', '😀😃😄', '🔑🔒', '𝔸𝕓𝕔', '𐐀𐐁𐐂', '👍🏽', '🇩🇪', '\u200b',
  'Ⅻ', 'ⓐⓑⓒ', 'ＡＢＣ', 'ｐａｓｓ', 'ΐ', 'ŉ', 'µ', 'ÿ', 'ǰ',
];
const NAMES = [].concat(lists.female_names, lists.male_names, lists.surnames);
const WORDS = [].concat(lists.english_wikipedia, lists.us_tv_and_film);
const PASSWORDS = lists.passwords;

function capitalise(word) {
  switch (int(0, 6)) {
    case 0: return word[0].toUpperCase() + word.slice(1);
    case 1: return word.toUpperCase();
    case 2: return word.slice(0, -1) + word.slice(-1).toUpperCase();
    case 3: return word.split('').map((c) => (chance(0.3) ? c.toUpperCase() : c)).join('');
    default: return word;
  }
}
function leet(word) {
  const rate = pick([0.2, 0.5, 1]);
  return word.split('').map((c) => (L33T[c] && chance(rate) ? pick(L33T[c]) : c)).join('');
}
function reverse(word) { return word.split('').reverse().join(''); }
function dictionaryWord() {
  const source = pick([PASSWORDS, WORDS, NAMES, PASSWORDS.slice(0, 200), WORDS.slice(0, 500)]);
  let word = pick(source);
  if (chance(0.15)) word = reverse(word);
  if (chance(0.35)) word = leet(word);
  if (chance(0.5)) word = capitalise(word);
  return word;
}
function year() { return String(pick([int(1900, 2050), int(1990, 2026), int(1000, 2100)])); }
function date() {
  const d = int(1, 31), m = int(1, 12), y = int(1930, 2040);
  const pad = (n) => (chance(0.5) ? String(n).padStart(2, '0') : String(n));
  const yy = chance(0.5) ? String(y) : String(y % 100).padStart(2, '0');
  const sep = pick(['', '', '/', '-', '.', '_', ' ', '\\', '\t', '\u3000']);
  const parts = pick([[pad(d), pad(m), yy], [pad(m), pad(d), yy], [yy, pad(m), pad(d)]]);
  return parts.join(sep);
}
function sequence() {
  const alphabets = ['abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', '0123456789',
    'αβγδεζηθικλμνξοπρστυφχψω', 'абвгдежзийклмнопрстуфхцчшщ', 'acegikmoqsuwy', '02468', '1470'];
  let letters = pick(alphabets);
  if (chance(0.4)) letters = reverse(letters);
  const start = int(0, letters.length - 3);
  return letters.slice(start, start + int(3, letters.length - start));
}
function repeat() {
  const base = pick([pick(PRINTABLE), dictionaryWord(), 'ab', 'abc', '123', '!!', 'Aa1',
    pick(NON_ASCII_WORDS), sequence()]);
  return base.repeat(int(2, 6));
}
function keyboardWalk() {
  const names = ['qwerty', 'qwerty', 'dvorak', 'keypad', 'mac_keypad'];
  const graph = graphs[pick(names)];
  const keys = Object.keys(graph);
  let current = pick(keys);
  let out = current;
  let direction = int(0, 5);
  const length = int(3, 14);
  while (out.length < length) {
    if (chance(0.3)) direction = int(0, graph[current].length - 1);
    const neighbour = graph[current][direction];
    if (!neighbour) { direction = int(0, graph[current].length - 1); if (chance(0.3)) break; continue; }
    const next = neighbour.length > 1 && chance(0.2) ? neighbour[1] : neighbour[0];
    out += next;
    current = next;
  }
  return out;
}
function userInput() {
  let word = pick(['ashvelins', 'ash velins', 'password', 'master', 'Ashvelins', 'ASHVELINS',
    'MasterPassword', 'ashvelinsmaster', 'snilevhsa', 'retsam']);
  if (chance(0.3)) word = leet(word);
  if (chance(0.3)) word = capitalise(word);
  return word;
}
function randomString(length) {
  const pools = [PRINTABLE, 'abcdefghijklmnopqrstuvwxyz'.split(''), '0123456789'.split(''),
    'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'.split('')];
  const pool = pick(pools);
  let out = '';
  for (let k = 0; k < length; k += 1) out += pick(pool);
  return out;
}
function special() {
  return pick(['constructor', 'Constructor', 'c0nstruct0r', '__proto__', 'rotcurtsnoc',
    '__PROTO__', 'hasownproperty', 'tostring', 'valueof', '\n', '\r\n', '\u2028', '\t']);
}

const PIECES = [dictionaryWord, dictionaryWord, dictionaryWord, year, date, sequence, repeat,
  keyboardWalk, userInput, () => randomString(int(1, 8)), () => pick(NON_ASCII_WORDS),
  () => pick(SEPARATORS), () => String(int(0, 9999)), special];

// JavaScript counts UTF-16 code units; the product counts characters.
const characters = (text) => Array.from(text).length;

function makePassword() {
  const kind = int(0, 9);
  if (kind === 0) return randomString(int(10, 100));
  if (kind === 1) return randomString(int(10, 24));
  const target = pick([int(10, 16), int(10, 24), int(16, 40), int(30, 100)]);
  let out = '';
  const single = kind === 2 ? pick(PIECES) : null;
  while (characters(out) < target) out += (single || pick(PIECES))();
  while (characters(out) > 100) out = Array.from(out).slice(0, int(10, 100)).join('');
  return out;
}

const seen = new Set();
const fixed = ['correcthorsebatterystaple', 'Tr0ub4dour&3', 'ashvelins12', 'master1234',
  'xK9#mQ2$vL', 'qwertyuiop', '1234567890', 'aaaaaaaaaa', 'abcabcabcabc', '01/02/1990x',
  'passwordpassword', 'ashvelinsmaster', 'ash velins 2024', 'İİİİİİİİİİ', 'ΣΣΣΣΣΣΣΣΣΣ',
  '\u212A\u212A\u212A\u212A\u212Aillers', 'constructor1', '__proto__12', 'zxcvbnmasdf',
  '😀😀😀😀😀😀😀😀😀😀', 'a\u0301a\u0301a\u0301a\u0301a\u0301', 'x'.repeat(100)];
const passwords = [];
for (const p of fixed) { seen.add(p); passwords.push(p); }
while (passwords.length < TARGET) {
  const p = makePassword();
  const n = characters(p);
  if (n < 10 || n > 100 || seen.has(p)) continue;
  seen.add(p);
  passwords.push(p);
}

const out = fs.openSync(path.join(__dirname, 'reference.jsonl'), 'w');
for (const password of passwords) {
  const result = zxcvbn(password, USER_INPUTS);
  const line = {
    password,
    score: result.score,
    guesses_log10: result.guesses_log10,
    warning: result.feedback.warning,
    suggestions: result.feedback.suggestions,
  };
  fs.writeSync(out, JSON.stringify(line) + '\n');
}
fs.closeSync(out);
