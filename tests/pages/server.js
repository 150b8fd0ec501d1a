// A static server for the local pages that answers as the desktop shell does:
// the frontend files, with the content security policy on the two pages.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(fileURLToPath(new URL('../..', import.meta.url)));
export const frontendDir = join(repoRoot, 'frontend');

// The application's policy, as compiled into the program.
export const BASE_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' asset: http://asset.localhost; connect-src ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; frame-src 'none'";

// In this order: the setup script first, then the settings script.
export const PAGE_SCRIPTS = ['onboarding.js', 'settings.js'];

const CONTENT_TYPES = new Map([
  ['.html', 'text/html'],
  ['.css', 'text/css'],
  ['.js', 'text/javascript'],
  ['.png', 'image/png'],
]);

export function hashSource(scriptText) {
  const digest = createHash('sha256').update(scriptText.replaceAll('\r\n', '\n'), 'utf8').digest('base64');
  return `'sha256-${digest}'`;
}

export function pagePolicy() {
  const hashes = PAGE_SCRIPTS.map((name) => hashSource(readFileSync(join(frontendDir, name), 'utf8')));
  return BASE_POLICY.replace("script-src 'self'", `script-src 'self' ${hashes.join(' ')}`);
}

export async function startServer() {
  const policy = pagePolicy();
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname).replace(/^\/+/, '') || 'index.html';
    const type = CONTENT_TYPES.get(extname(name));
    const file = join(frontendDir, name);
    if (!type || name.includes('/') || name.includes('\\') || !existsSync(file)) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end(`not found: ${name}`);
      return;
    }
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    policy,
    close: () => new Promise((done) => {
      server.close(done);
      server.closeAllConnections();
    }),
  };
}
