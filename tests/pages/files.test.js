// The frontend files as the program embeds them: scripts and style sheets with
// CR LF line ends, pages with LF, and the policy the pages are served with.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { extname, join } from 'node:path';
import { test } from 'node:test';
import { BASE_POLICY, PAGE_SCRIPTS, frontendDir, hashSource, pagePolicy } from './server.js';

const LINE_ENDS = new Map([['.js', 'crlf'], ['.css', 'crlf'], ['.html', 'lf']]);

function lineEnds(text) {
  const crlf = text.match(/\r\n/g)?.length ?? 0;
  const lf = (text.match(/\n/g)?.length ?? 0) - crlf;
  const cr = (text.match(/\r/g)?.length ?? 0) - crlf;
  return { crlf, lf, cr };
}

const TEXT_FILES = ['index.html', 'onboarding.css', 'onboarding.js', 'settings.css', 'settings.html', 'settings.js'];

for (const name of TEXT_FILES) {
  const wanted = LINE_ENDS.get(extname(name));
  test(`${name} has ${wanted} line ends only`, () => {
    const { crlf, lf, cr } = lineEnds(readFileSync(join(frontendDir, name), 'utf8'));
    if (wanted === 'crlf') assert.deepEqual({ lf, cr }, { lf: 0, cr: 0 });
    else assert.deepEqual({ crlf, cr }, { crlf: 0, cr: 0 });
    assert.ok(crlf + lf > 10, 'the file has lines');
  });
}

test('the pages are served with the two script hash sources after \'self\'', (t) => {
  const sources = PAGE_SCRIPTS.map((name) => hashSource(readFileSync(join(frontendDir, name), 'utf8')));
  for (const [index, source] of sources.entries()) {
    assert.match(source, /^'sha256-[A-Za-z0-9+/]{43}='$/);
    t.diagnostic(`${PAGE_SCRIPTS[index]} ${source}`);
  }
  const policy = pagePolicy();
  assert.equal(BASE_POLICY.length, 194);
  assert.ok(policy.includes(`; script-src 'self' ${sources[0]} ${sources[1]}; style-src 'self';`), policy);
});
