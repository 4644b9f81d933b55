'use strict';
// Writes the agile-encrypted workbooks of this folder from example.xlsx, with the building
// blocks of the npm package officecrypto-tool (hashing, AES-CBC, package segments, the XML
// descriptor and the compound file). Its own encrypt() always uses SHA-512 and a spin count of
// 100,000, so the steps are put together here with the parameters each file needs.
//
//   npm install --prefix /work/wt/tools officecrypto-tool
//   NODE_PATH=/work/wt/tools/node_modules node testdata/offcrypto/make_agile.js
//
// The salts and keys are random: running it again gives different bytes that decrypt alike.

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const cfb = require('cfb');
const agile = require('officecrypto-tool/src/crypto/ecma376_agile.js');
const xmlUtil = require('officecrypto-tool/src/util/xml.js');

const BLOCK = {
  hmacKey: Buffer.from([0x5f, 0xb2, 0xad, 0x01, 0x0c, 0xb9, 0xe1, 0xf6]),
  hmacValue: Buffer.from([0xa0, 0x67, 0x7f, 0x02, 0xb2, 0x2c, 0x84, 0x33]),
  key: Buffer.from([0x14, 0x6e, 0x0b, 0xe7, 0xab, 0xac, 0xd0, 0xd6]),
  verifierInput: Buffer.from([0xfe, 0xa7, 0xd2, 0x76, 0x3b, 0x4b, 0x9e, 0x79]),
  verifierValue: Buffer.from([0xd7, 0xaa, 0x0f, 0x6d, 0x30, 0x61, 0x34, 0x4e]),
};
const DIGEST = {SHA1: 20, SHA256: 32, SHA384: 48, SHA512: 64};

// options: password, hash (node name: SHA1, SHA256, ...), hashName (as written in the XML),
// keyBits, spinCount, sizeDelta (added to the size prefix), cutTail (bytes removed from the
// end of the encrypted data), shortPackage (a stream of 4 bytes), all under a valid HMAC.
function encrypt(plain, options) {
  const hash = options.hash;
  const hashName = options.hashName || hash;
  const keyBits = options.keyBits || 256;
  const hashSize = DIGEST[hash];
  const packageKey = crypto.randomBytes(keyBits / 8);
  const info = {
    package: {
      cipherAlgorithm: 'AES', cipherChaining: 'ChainingModeCBC', saltValue: crypto.randomBytes(16),
      hashAlgorithm: hashName, hashSize, blockSize: 16, keyBits,
    },
    key: {
      cipherAlgorithm: 'AES', cipherChaining: 'ChainingModeCBC', saltValue: crypto.randomBytes(16),
      hashAlgorithm: hashName, hashSize, blockSize: 16, spinCount: options.spinCount, keyBits,
    },
  };
  const pkg = info.package;
  let encryptedPackage = agile.cryptPackage(true, 'AES', 'ChainingModeCBC', hash, 16,
      pkg.saltValue, packageKey, plain);
  if (options.sizeDelta) {
    encryptedPackage.writeUInt32LE(plain.length + options.sizeDelta, 0);
  }
  if (options.shortPackage) {
    encryptedPackage = Buffer.from([0x04, 0x00, 0x00, 0x00]);
  }
  if (options.cutTail) {
    encryptedPackage = encryptedPackage.subarray(0, encryptedPackage.length - options.cutTail);
  }

  // As Excel does: an HMAC key of the digest's size, padded to whole blocks.
  const hmacKey = crypto.randomBytes(hashSize);
  const hmacValue = agile.hmac(hash, hmacKey, encryptedPackage);
  const padded = (b) => Buffer.concat([b, Buffer.alloc((16 - b.length % 16) % 16)]);
  info.dataIntegrity = {
    encryptedHmacKey: agile.crypt(true, 'AES', 'ChainingModeCBC', packageKey,
        agile.createIV(hash, pkg.saltValue, 16, BLOCK.hmacKey), padded(hmacKey)),
    encryptedHmacValue: agile.crypt(true, 'AES', 'ChainingModeCBC', packageKey,
        agile.createIV(hash, pkg.saltValue, 16, BLOCK.hmacValue), padded(hmacValue)),
  };

  const k = info.key;
  const keyFor = (block) => agile.convertPasswordToKey(options.password, hash, k.saltValue,
      k.spinCount, keyBits, block);
  const verifierInput = crypto.randomBytes(16);
  k.encryptedKeyValue = agile.crypt(true, 'AES', 'ChainingModeCBC', keyFor(BLOCK.key),
      k.saltValue, padded(packageKey));
  k.encryptedVerifierHashInput = agile.crypt(true, 'AES', 'ChainingModeCBC',
      keyFor(BLOCK.verifierInput), k.saltValue, verifierInput);
  k.encryptedVerifierHashValue = agile.crypt(true, 'AES', 'ChainingModeCBC',
      keyFor(BLOCK.verifierValue), k.saltValue, padded(agile.hash(hash, verifierInput)));

  const xml = xmlUtil.buildAgileEncInfoXml(info);
  const header = Buffer.from([0x04, 0x00, 0x04, 0x00, 0x40, 0x00, 0x00, 0x00]);
  const file = cfb.utils.cfb_new();
  cfb.utils.cfb_add(file, 'EncryptionInfo', Buffer.concat([header, Buffer.from(xml, 'utf8')]));
  cfb.utils.cfb_add(file, 'EncryptedPackage', encryptedPackage);
  cfb.utils.cfb_del(file, '\u0001Sh33tJ5');
  return Buffer.from(cfb.write(file));
}

const here = __dirname;
const plain = fs.readFileSync(path.join(here, 'example.xlsx'));
const files = {
  'agile_sha1_spin1000.xlsx': {password: 'Password1234_', hash: 'SHA1', spinCount: 1000},
  'agile_sha1_dash_name.xlsx': {password: 'Password1234_', hash: 'SHA1', hashName: 'SHA-1',
    spinCount: 1000},
  'agile_sha256_aes128.xlsx': {password: 'Password1234_', hash: 'SHA256', keyBits: 128,
    spinCount: 1000},
  'agile_sha384_aes192.xlsx': {password: 'Password1234_', hash: 'SHA384', keyBits: 192,
    spinCount: 1000},
  'agile_sha512_spin1.xlsx': {password: 'Password1234_', hash: 'SHA512', spinCount: 1},
  'agile_empty_password.xlsx': {password: '', hash: 'SHA512', spinCount: 1000},
  'agile_unicode_password.xlsx': {password: 'Pässwörd 🔑 密码', hash: 'SHA512', spinCount: 1000},
  'agile_spin10000000.xlsx': {password: 'Password1234_', hash: 'SHA1', spinCount: 10000000},
  'agile_spin100000_sha512.xlsx': {password: 'Password1234_', hash: 'SHA512', spinCount: 100000},
  'agile_size_beyond_stream.xlsx': {password: 'Password1234_', hash: 'SHA256', spinCount: 1,
    sizeDelta: 4096},
  'agile_last_block_cut.xlsx': {password: 'Password1234_', hash: 'SHA256', spinCount: 1,
    cutTail: 8},
  'agile_package_short.xlsx': {password: 'Password1234_', hash: 'SHA256', spinCount: 1,
    shortPackage: true},
};
const only = process.argv.slice(2);
for (const [name, options] of Object.entries(files)) {
  if (only.length && !only.includes(name)) continue;
  fs.writeFileSync(path.join(here, name), encrypt(plain, options));
  console.log(name);
}
