'use strict';
// The update server of the page tests' updater flow: the self-update tests' local HTTPS server
// (update/tests/update_server.py) with a test CA and two minisign keys, all made here in
// a temporary folder, and releases published into it by scripts/release.sh. The test server
// gets the application's real updater over it (desktop/tests/page_test_updater.hpp).
const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { ownChild, removeFolder, scratchFolder } = require('./scratch');

const REPO = path.resolve(__dirname, '../../../..');

function run(program, args) {
  execFileSync(program, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

function makeTrust(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  const file = (name) => path.join(dir, name);
  fs.writeFileSync(file('server.ext'), 'subjectAltName=DNS:localhost\n');
  run('openssl', ['req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
    '-subj', '/CN=page-test-update-ca', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=localhost']);
  run('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-days', '2', '-out', file('server.pem'), '-extfile', file('server.ext')]);
  // The key the updater trusts, and another one that signs what it must refuse.
  for (const name of ['release', 'other']) {
    run('minisign', ['-G', '-W', '-f', '-p', file(`${name}.pub`), '-s', file(`${name}.key`)]);
  }
}

function listen(server) {
  return new Promise((resolve, reject) => {
    let out = '';
    server.on('exit', (code) => reject(new Error(`update server exited (${code})`)));
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /^(\d+)\n/.exec(out);
      if (!match) return;
      server.removeAllListeners('exit');
      resolve(Number(match[1]));
    });
  });
}

// Resolves {env, www, release, openGate, removeManifest, close}: `env` names the server, key
// and an installation folder to the test server; the rest changes what the server offers.
async function startUpdateServer() {
  const root = scratchFolder('ashvelins-updates-');
  const file = (name) => path.join(root, name);
  makeTrust(root);
  const www = file('www');
  fs.mkdirSync(www);
  const server = ownChild(spawn('/usr/bin/python3',
    [path.join(REPO, 'update/tests/update_server.py'), www, file('server.pem'), file('server.key')],
    { stdio: ['ignore', 'pipe', 'inherit'] }));
  const port = await listen(server);
  // What an update would replace, and what a release packs: an application folder each.
  for (const folder of ['installed', 'release']) {
    fs.mkdirSync(file(`${folder}/bin`), { recursive: true });
    fs.writeFileSync(file(`${folder}/bin/ashvelins-desktop`), `#!/bin/sh\necho ${folder}\n`, { mode: 0o755 });
  }
  fs.writeFileSync(file('release/bin/payload.bin'), Buffer.alloc(64 * 1024, 7));

  return {
    env: {
      ASHVELINS_TEST_UPDATE_ENDPOINT: `https://localhost:${port}/files/latest.json`,
      ASHVELINS_TEST_UPDATE_PUBLIC_KEY: fs.readFileSync(file('release.pub')).toString('base64'),
      ASHVELINS_TEST_UPDATE_INSTALLATION: file('installed'),
      UPDATE_TEST_CA_FILE: file('ca.pem'),
      // Loopback only: curl ignores empty proxy settings.
      https_proxy: '', HTTPS_PROXY: '', all_proxy: '', ALL_PROXY: '',
    },
    www,
    // Publishes `version` as latest.json with the package served through `route` ("files" or
    // "gated"), signed with the trusted key or the other one. Gives the package's file name.
    release(version, { route = 'files', key = 'release', notes = null } = {}) {
      const args = [path.join(REPO, 'scripts/release.sh'), '--version', version, '--key', file(`${key}.key`),
        '--url', `https://localhost:${port}/${route}`, '--out', www, '--prefix', file('release')];
      if (notes !== null) {
        fs.writeFileSync(file('notes.txt'), notes);
        args.push('--notes-file', file('notes.txt'));
      }
      run('bash', args);
      return `ashvelins-${version}-linux-${os.machine()}.tar.gz`;
    },
    openGate(name) { fs.writeFileSync(path.join(www, `${name}.open`), ''); },
    removeManifest() { fs.rmSync(path.join(www, 'latest.json')); },
    installedProgram() { return fs.readFileSync(file('installed/bin/ashvelins-desktop'), 'utf8'); },
    async close() {
      if (server.exitCode === null) {
        const gone = new Promise((resolve) => server.once('exit', resolve));
        server.kill('SIGTERM');
        await gone;
      }
      removeFolder(root);
    },
  };
}

module.exports = { startUpdateServer };
