// A static server for the local pages that answers as the desktop shell does:
// the frontend files, with the content security policy on the two pages.
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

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

// --- stand-in logo, used while frontend/varno-logo.png is not there --------

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A charcoal rounded square with two light peaks on a transparent ground.
export function standInLogo(size = 128) {
  const rows = [];
  const radius = size * 0.22;
  const inSquare = (x, y) => {
    const dx = Math.max(radius - x, 0, x - (size - 1 - radius));
    const dy = Math.max(radius - y, 0, y - (size - 1 - radius));
    return dx * dx + dy * dy <= radius * radius;
  };
  const inPeak = (x, y, top, centre, half) => y >= top && y <= size * 0.72 && Math.abs(x - centre) <= ((y - top) / (size * 0.72 - top)) * half;
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x += 1) {
      let pixel = [0, 0, 0, 0];
      if (inSquare(x, y)) pixel = [38, 40, 41, 255];
      if (inSquare(x, y) && (inPeak(x, y, size * 0.28, size * 0.42, size * 0.3) || inPeak(x, y, size * 0.4, size * 0.66, size * 0.24))) {
        pixel = [222, 226, 228, 255];
      }
      row.set(pixel, 1 + x * 4);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

function logoPath(scratch) {
  const real = join(frontendDir, 'varno-logo.png');
  if (existsSync(real)) return real;
  const standIn = join(scratch, 'varno-logo.png');
  if (!existsSync(standIn)) writeFileSync(standIn, standInLogo());
  return standIn;
}

// --- the server ---------------------------------------------------------------

export async function startServer() {
  const scratch = mkdtempSync(join(tmpdir(), 'varno-pages-'));
  const policy = pagePolicy();
  const server = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname).replace(/^\/+/, '') || 'index.html';
    const type = CONTENT_TYPES.get(extname(name));
    const file = name === 'varno-logo.png' ? logoPath(scratch) : join(frontendDir, name);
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
      rmSync(scratch, { recursive: true, force: true });
    }),
  };
}
