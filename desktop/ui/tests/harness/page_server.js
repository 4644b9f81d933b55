'use strict';
// Serves the real page files with the application's content security policy, widened only
// in connect-src to this loopback origin, and relays /invoke and /events to the test server.
const fs = require('fs');
const http = require('http');
const path = require('path');

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' };

// The page's files: index.html and the files it names (style sheet, entry module, preloaded
// modules), as the program embeds them.
function pageFiles(uiDir) {
  const html = fs.readFileSync(path.join(uiDir, 'index.html'), 'utf8');
  return new Set(['index.html', ...[...html.matchAll(/(?:href|src)="([^":/]+)"/g)].map((match) => match[1])]);
}

function policy(origin) {
  return [
    "default-src 'self'", "script-src 'self'", "style-src 'self'", "img-src 'self' data:", "font-src 'self'",
    `connect-src ${origin}`, "object-src 'none'", "base-uri 'none'", "form-action 'none'", "frame-ancestors 'none'",
  ].join('; ');
}

// backend: {host, port} of the test server. Resolves {url, close}.
function startPageServer(uiDir, backend) {
  const files = pageFiles(uiDir);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/invoke' || url.pathname === '/events') {
      const upstream = http.request({
        host: backend.host, port: backend.port, method: req.method, path: url.pathname, headers: req.headers,
      }, (answer) => {
        res.writeHead(answer.statusCode, answer.headers);
        answer.pipe(res);
      });
      upstream.on('error', (error) => {
        res.writeHead(502, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ ok: false, error: `test server unreachable: ${error.message}` }));
      });
      req.pipe(upstream);
      res.on('close', () => upstream.destroy());
      return;
    }
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    if (!files.has(name)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const origin = `http://127.0.0.1:${server.address().port}`;
    res.writeHead(200, {
      'content-type': TYPES[path.extname(name)],
      'content-security-policy': policy(origin),
      'cache-control': 'no-store',
    });
    res.end(fs.readFileSync(path.join(uiDir, name)));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}/`;
      resolve({
        url,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
      });
    });
  });
}

module.exports = { startPageServer, policy };
