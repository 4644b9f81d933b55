'use strict';
// Writes the "Encrypt with Password" copies of this folder's workbooks with the npm package
// officecrypto-tool 0.0.19 (agile encryption as Excel writes it: SHA-512, AES-256, spin count
// 100,000). Salts and keys are random, so each run gives other bytes that decrypt alike.
//
//   npm install --prefix /tmp/tools officecrypto-tool@0.0.19
//   NODE_PATH=/tmp/tools/node_modules node testdata/sheet/changes/make_encrypted.js

const fs = require('fs');
const path = require('path');
const officeCrypto = require('officecrypto-tool');

const password = 'Tabellen-Schlüssel 7§ open';
const here = __dirname;
for (const source of ['openpyxl_base.xlsx', 'openpyxl_cell_edited.xlsx',
                      'xlsxwriter_base.xlsx', 'xlsxwriter_cell_edited.xlsx']) {
  const plain = fs.readFileSync(path.join(here, source));
  const name = source.replace('.xlsx', '_encrypted.xlsx');
  fs.writeFileSync(path.join(here, name), officeCrypto.encrypt(plain, {password}));
  console.log(name);
}
