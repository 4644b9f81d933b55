'use strict';
// Starts the page test server (built from the real dispatcher and Core) in a fresh data
// directory and speaks its control protocol. The protocol is described in ../README.md.
const { spawn } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { ownChild, removeFolder, scratchFolder } = require('./scratch');

function request(port, method, route, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    const req = http.request({
      host: '127.0.0.1', port, method, path: route,
      headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {},
    }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        if (res.statusCode !== 200) {
          reject(new Error(`${method} ${route}: HTTP ${res.statusCode} ${text}`));
          return;
        }
        try {
          resolve(text ? JSON.parse(text) : null);
        } catch (error) {
          reject(new Error(`${method} ${route}: not JSON: ${text}`));
        }
      });
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

// Resolves a Backend once the server has printed "PORT <n>". `extraEnv`: more environment
// variables for the server (a flow's own outside world).
function startBackend(program, extraEnv = {}) {
  const root = scratchFolder('ashvelins-page-');
  const dataDir = path.join(root, 'data');
  const home = path.join(root, 'home');
  fs.mkdirSync(dataDir);
  fs.mkdirSync(home);
  const child = ownChild(spawn(program, ['--port', '0'], {
    env: {
      ...process.env, ASHVELINS_DATA_DIR: dataDir, HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'), XDG_DATA_HOME: path.join(home, '.local/share'), NO_AT_BRIDGE: '1',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  }));
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('test server did not start')), 15000);
    child.on('exit', (code) => reject(new Error(`test server exited (${code}) before listening`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /^PORT (\d+)\n/m.exec(out);
      if (!match) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve(new Backend(child, Number(match[1]), root, dataDir));
    });
  });
}

class Backend {
  constructor(child, port, root, dataDir) {
    Object.assign(this, { child, port, root, dataDir, host: '127.0.0.1' });
  }

  // What a real command answers, sent the way the page sends it (for set-up steps only).
  async invoke(command, args) {
    const answer = await request(this.port, 'POST', '/invoke', { command, args: args || {} });
    if (!answer.ok) throw new Error(`${command}: ${answer.error}`);
    return answer.result;
  }

  dialogAnswers(...answers) { return request(this.port, 'POST', '/control/dialogs', { answers }); }
  async dialogsAsked() { return (await request(this.port, 'GET', '/control/dialogs')).asked; }
  advanceClock(seconds) { return request(this.port, 'POST', '/control/clock', { advance_seconds: seconds }); }
  setUpdate(status) { return request(this.port, 'POST', '/control/update', { status }); }
  emit(event, payload) { return request(this.port, 'POST', '/control/emit', { event, payload }); }
  answerNext(command, outcome) { return request(this.port, 'POST', '/control/answer', { command, ...outcome }); }
  async opened() { return (await request(this.port, 'GET', '/control/opened')).urls; }
  async clipboard() { return (await request(this.port, 'GET', '/control/clipboard')).text; }
  async extensionRequest(browser, body) {
    return (await request(this.port, 'POST', '/control/extension', { browser, request: body })).reply;
  }
  home() { return path.join(this.root, 'home'); }

  async stop() {
    if (this.child.exitCode === null) {
      const gone = new Promise((resolve) => this.child.once('exit', resolve));
      this.child.kill('SIGTERM');
      await gone;
    }
    removeFolder(this.root);
  }
}

module.exports = { startBackend };
