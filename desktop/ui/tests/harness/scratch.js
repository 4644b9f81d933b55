'use strict';
// What the page tests make outside their screenshots: temporary folders and test servers.
// Everything that goes into the temporary folder, the browser's and Playwright's own folders
// among it, goes into one folder of the tests' own (TMPDIR points there). A flow's folders and
// servers go when the flow ends, whatever its outcome; the whole folder goes when the process
// ends, also after a failure outside a flow, Ctrl+C or a SIGTERM.
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'ashvelins-page-tests-'));
process.env.TMPDIR = root;

const folders = new Set();
const children = new Set();
const closers = new Set();

// A new empty folder, its name starting with `prefix`.
function scratchFolder(prefix) {
  const folder = fs.mkdtempSync(path.join(root, prefix));
  folders.add(folder);
  return folder;
}

function remove(folder) {
  try {
    // A server killed a moment ago may still be closing files in it.
    fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 });
  } catch (error) {
    console.error(`could not remove ${folder}: ${error.message}`);
  }
}

function removeFolder(folder) {
  remove(folder);
  folders.delete(folder);
}

// A child process to end with the tests, should they end before they stop it themselves.
function ownChild(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

// What to close before the process ends on a signal: the browser, which closed (rather than
// killed) leaves nothing running.
function closeOnSignal(close) {
  closers.add(close);
  return () => closers.delete(close);
}

// Ends the children and removes the folders made since the last call.
function removeAll() {
  for (const child of children) child.kill('SIGKILL');
  for (const folder of [...folders]) removeFolder(folder);
}

let stopping = false;

async function stop(code) {
  if (stopping) return;
  stopping = true;
  removeAll();
  const grace = new Promise((resolve) => setTimeout(resolve, 10000).unref());
  await Promise.race([Promise.allSettled([...closers].map((close) => close())), grace]);
  process.exit(code);
}

process.on('exit', () => {
  removeAll();
  remove(root);
});
for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
  process.on(signal, () => stop(128 + number));
}

module.exports = { scratchFolder, removeFolder, removeAll, ownChild, closeOnSignal };
