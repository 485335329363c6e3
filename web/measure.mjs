// Figures of the web page, not a test: the size of each file (and gzipped),
// the time from opening the page to its first conversion, conversions and a
// kit build in the page against the native programs. Medians of ROUNDS runs.
//
//   node web/measure.mjs SITE NATIVE_BUILD [SONG...]
//
// Songs are converted with the bundled kit's MOD configuration (8 channels, its
// keywords) in both; the kit is built from TimGM6mb as XM.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, relative, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { startServer } from './test/server.mjs';

const [siteArg, nativeArg, ...songArgs] = process.argv.slice(2);
const site = resolve(siteArg || 'build-web/site');
const native = resolve(nativeArg || 'build');
const source = resolve(new URL('..', import.meta.url).pathname);
const songs = songArgs.length > 0 ? songArgs.map((song) => resolve(song)) : [join(source, 'examples/demo.mid')];
const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const ROUNDS = Number(process.env.ROUNDS || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

console.log('The page\'s files (bytes, gzip -9):');
let total = 0;
let totalGzip = 0;
for (const path of files(site).sort()) {
  const bytes = readFileSync(path);
  const gzip = gzipSync(bytes, { level: 9 }).length;
  total += bytes.length;
  totalGzip += gzip;
  console.log(`  ${relative(site, path).padEnd(34)} ${String(bytes.length).padStart(9)} ${String(gzip).padStart(9)}`);
}
console.log(`  ${'all'.padEnd(34)} ${String(total).padStart(9)} ${String(totalGzip).padStart(9)}`);

const server = await startServer(site);
const browser = await chromium.launch({ executablePath: process.env.KERVO_CHROMIUM || '/usr/bin/chromium' });

async function openPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  const start = Date.now();
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
  return { context, page, readyMs: Date.now() - start, start };
}

async function convert(page, path) {
  const count = await page.locator('#results > li').count();
  await page.setInputFiles('#midi-input', path);
  await page.waitForFunction((n) => {
    const items = document.querySelectorAll('#results > li');
    return items.length > n && /\b(done|failed)\b/.test(items[items.length - 1].className);
  }, count, { timeout: 120000 });
  return Number(await page.locator('#results > li').last().getAttribute('data-ms'));
}

const opening = [];
for (let round = 0; round < ROUNDS; round++) {
  const { context, page, readyMs, start } = await openPage();
  await convert(page, songs[0]);
  opening.push([readyMs, Date.now() - start]);
  await context.close();
}
console.log(`\nOpening the page on localhost: ready after ${ms(median(opening.map((o) => o[0])))}, `
            + `first conversion (${basename(songs[0])}) done after ${ms(median(opening.map((o) => o[1])))}`);

const scratch = mkdtempSync(join(tmpdir(), 'kervo-measure-'));
function nativeMs(program, args, cwd) {
  const times = [];
  for (let round = 0; round <= ROUNDS; round++) {
    const start = process.hrtime.bigint();
    const run = spawnSync(program, args, { cwd });
    if (run.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${run.stderr}`);
    if (round > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);  // round 0 warms up
  }
  return median(times);
}

const { context, page } = await openPage();
console.log('\nConverting with the bundled kit (MOD, 8 channels, its keywords); the page\'s time is that of the run '
            + 'in its worker, the native one of the whole process:');
const kitDir = join(source, 'examples/kit');
writeFileSync(join(scratch, 'kervo.cfg'), `spath ${kitDir}/\n${readFileSync(join(kitDir, 'kervo.cfg'), 'utf8')}`);
for (const song of songs) {
  const inPage = [];
  for (let round = 0; round <= ROUNDS; round++) {
    const time = await convert(page, song);
    if (round > 0) inPage.push(time);
  }
  copyFileSync(song, join(scratch, basename(song)));
  const nativeTime = nativeMs(join(native, 'kervo'), ['-s', '-f16', basename(song), 'out.mod'], scratch);
  console.log(`  ${basename(song).padEnd(14)} page ${ms(median(inPage)).padStart(10)}   native ${ms(nativeTime).padStart(10)}`);
}

const kitTimes = [];
for (let round = 0; round < Math.min(ROUNDS, 3); round++) {
  await page.selectOption('#format', 'xm');
  await page.setInputFiles('#sf-input', soundFont);
  await page.waitForFunction(() => ['done', 'failed'].includes(document.getElementById('sf-drop').dataset.state)
                             && document.getElementById('sf-drop').dataset.ms !== undefined, null, { timeout: 120000 });
  kitTimes.push(Number(await page.getAttribute('#sf-drop', 'data-ms')));
  await page.evaluate(() => { delete document.getElementById('sf-drop').dataset.ms; });
}
rmSync(join(scratch, 'kit'), { recursive: true, force: true });
const kitNative = nativeMs(join(native, 'kervo-kit'), ['-q', '--format=xm', soundFont, join(scratch, 'kit')], scratch);
console.log(`\nA kit from TimGM6mb (XM): page ${ms(median(kitTimes))}, native kervo-kit ${ms(kitNative)}`);
await context.close();
await browser.close();
await server.close();
rmSync(scratch, { recursive: true, force: true });
