'use strict';
// Encrypts logins.xlsx with Excel's agile scheme (officecrypto-tool 0.0.19's own encrypt:
// SHA-512, spin count 100,000, as Excel writes it) into logins_encrypted.xlsx.
//
//   npm install --prefix /tmp/tools officecrypto-tool@0.0.19
//   NODE_PATH=/tmp/tools/node_modules node testdata/spreadsheet/make_encrypted.js

const fs = require('fs');
const path = require('path');
const officeCrypto = require('officecrypto-tool');

const plain = fs.readFileSync(path.join(__dirname, 'logins.xlsx'));
fs.writeFileSync(path.join(__dirname, 'logins_encrypted.xlsx'),
    officeCrypto.encrypt(plain, {password: 'open sesame 42'}));
