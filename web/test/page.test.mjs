// The page in a real browser (Debian's chromium, headless, driven by
// playwright-core), served from 127.0.0.1: what it converts, prints, plays
// and builds must be what the command-line programs make of the same input.
//
//   KERVO_SITE=build-web/site KERVO_NATIVE=build node --test web/test/
//
// KERVO_NATIVE holds the native kervo and kervo-kit to compare with.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const site = resolve(process.env.KERVO_SITE || join(source, 'build-web/site'));
const native = resolve(process.env.KERVO_NATIVE || join(source, 'build'));
const kitDir = join(source, 'examples/kit');
const demoSong = join(source, 'examples/demo.mid');
const realSong = '/usr/share/planetblupi/music/music007.mid';
const soundFont = '/usr/share/sounds/sf2/TimGM6mb.sf2';
const chromiumPath = process.env.KERVO_CHROMIUM || '/usr/bin/chromium';
const BUNDLED = { mod: 'kervo.cfg', mtm: 'kervo-mtm.cfg', xm: 'kervo-xm.cfg' };
// The keywords the page must offer as switches; those after bend came later.
const SWITCHES = ['expression', 'sustain', 'delay', 'smartchan', 'pan', 'bend', 'reuse', 'loop', 'clock', 'vibrato'];
const LATER = ['reuse', 'loop', 'clock', 'vibrato'];

let server;
let browser;
let page;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'kervo-web-test-'));
  server = await startServer(site);
  browser = await chromium.launch({ executablePath: chromiumPath });
  const context = await browser.newContext({ acceptDownloads: true });
  page = await context.newPage();
  page.on('pageerror', (error) => { throw error; });
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// ---- Both sides of a comparison

// A configuration as a user of the command line would edit the kit's own: its
// maxchan line set, the keywords turned off deleted, those turned on that it
// lacks added at its end, and a sample path so that it can be used from
// another directory.
function editedConfig(text, { channels, off = [], on = [] }, samplePath) {
  const lines = text.split('\n').filter((line) => !off.includes(line.trim()))
    .map((line) => (/^maxchan\s/.test(line) ? `maxchan ${channels}` : line));
  const kitLines = lines.map((line) => line.trim());
  const added = on.filter((keyword) => !kitLines.includes(keyword)).map((keyword) => `${keyword}\n`).join('');
  return (samplePath ? `spath ${samplePath}/\n` : '') + lines.join('\n') + added;
}

// Whether the native kervo takes `keyword` as a line of its configuration: a
// build from before the keyword refuses it as unknown, and so does the page's.
const nativeKeywords = new Map();
function nativeKnows(keyword) {
  if (!nativeKeywords.has(keyword)) {
    const dir = mkdtempSync(join(scratch, 'keyword-'));
    const base = readFileSync(join(kitDir, BUNDLED.mod), 'utf8');
    writeFileSync(join(dir, 'kervo.cfg'), editedConfig(base, { channels: 8, on: [keyword] }, kitDir));
    const run = spawnSync(join(native, 'kervo'), ['-q', demoSong, join(dir, 'out.mod')], { cwd: dir });
    nativeKeywords.set(keyword, run.status === 0);
  }
  return nativeKeywords.get(keyword);
}

// kervo run in a fresh directory holding the song (under `name`) and kervo.cfg.
function runNative(songPath, name, config, args) {
  const dir = mkdtempSync(join(scratch, 'native-'));
  copyFileSync(songPath, join(dir, name));
  writeFileSync(join(dir, 'kervo.cfg'), config);
  const run = spawnSync(join(native, 'kervo'), args, { cwd: dir });
  const outName = args[args.length - 1];
  const module = existsSync(join(dir, outName)) ? readFileSync(join(dir, outName)) : null;
  return { code: run.status, out: run.stdout.toString(), err: run.stderr.toString(), module };
}

async function setControls({ format, channels, fraction = '16', off = [], on = [], kit = 'bundled' }) {
  await page.check(`input[name="kit"][value="${kit}"]`);
  if (format) await page.selectOption('#format', format);
  if (channels !== undefined) await page.fill('#channels', String(channels));
  await page.selectOption('#fraction', fraction);
  // Every switch the kit's configuration turns on and those to be on, but
  // those to be off.
  const kitLines = kit === 'bundled' ? readFileSync(join(kitDir, BUNDLED[format || await page.inputValue('#format')]), 'utf8')
    .split('\n').map((line) => line.trim()) : null;
  for (const keyword of SWITCHES) {
    const box = `#keywords input[data-keyword="${keyword}"]`;
    if (off.includes(keyword)) await page.uncheck(box);
    else if (on.includes(keyword)) await page.check(box);
    else if (kitLines) await page.setChecked(box, kitLines.includes(keyword));
  }
}

// Converts one file in the page; its result: the log by stream, and the
// downloaded module's bytes when there is one.
async function convertInPage(path, name) {
  const before = await page.locator('#results > li').count();
  await page.setInputFiles('#midi-input', { name, mimeType: 'audio/midi', buffer: readFileSync(path) });
  const item = page.locator('#results > li').last();
  await page.waitForFunction((count) => {
    const items = document.querySelectorAll('#results > li');
    return items.length > count && /\b(done|failed)\b/.test(items[items.length - 1].className);
  }, before, { timeout: 60000 });
  const text = (stream) => item.locator(`.log .${stream}`).allTextContents().then((parts) => parts.join(''));
  const result = { out: await text('out'), err: await text('err'), done: /\bdone\b/.test(await item.getAttribute('class')),
                   ms: Number(await item.getAttribute('data-ms')), args: JSON.parse(await item.getAttribute('data-args') || '[]'),
                   terms: (await item.locator('.terms').allTextContents()).join('') };
  if (result.done) {
    const [download] = await Promise.all([page.waitForEvent('download'), item.locator('a.download').click()]);
    result.downloadName = download.suggestedFilename();
    result.module = readFileSync(await download.path());
  }
  return result;
}

function assertSameAsNative(inPage, nativeRun, label = '') {
  assert.equal(inPage.out, nativeRun.out, `${label}: standard output`);
  assert.equal(inPage.err, nativeRun.err, `${label}: standard error`);
  assert.ok(nativeRun.module, `${label}: the native program wrote a module`);
  assert.ok(inPage.module, `${label}: the page gave a module to download`);
  assert.ok(inPage.module.equals(nativeRun.module), `${label}: module bytes differ (${inPage.module.length} bytes in `
            + `the page, ${nativeRun.module.length} natively)`);
}

// What a module's header says of its format and channels.
function formatAndChannels(bytes) {
  if (bytes.subarray(0, 17).toString('latin1') === 'Extended Module: ') return ['xm', bytes.readUInt16LE(68)];
  if (bytes.subarray(0, 3).toString('latin1') === 'MTM') return ['mtm', bytes[33]];
  const tag = bytes.subarray(1080, 1084).toString('latin1');
  const channels = tag === 'M!K!' ? 4 : /^\d\dCH$/.test(tag) ? Number(tag.slice(0, 2)) : /^\dCHN$/.test(tag) ? Number(tag[0])
    : /^TDZ\d$/.test(tag) ? Number(tag[3]) : NaN;
  return ['mod', channels];
}

// ---- The tests

describe('conversions in the page', () => {
  const songs = [['demo.mid', demoSong], ['music007.mid', realSong]];
  const cases = [];
  // Few channels, the kit's own number and the most: dense songs make
  // smartchan choose among equal notes at the kit's 16 XM channels.
  for (const [format, kitChannels] of [['mod', 8], ['mtm', 12], ['xm', 16]]) {
    for (const channels of [4, kitChannels, 32]) cases.push({ format, channels });
  }
  // Other choices than the kit's: a triplet fraction and two music keywords off.
  cases.push({ format: 'xm', channels: 8, fraction: '8t', off: ['smartchan', 'delay'] });
  cases.push({ format: 'mod', channels: 6, fraction: '32', off: ['expression', 'pan', 'bend', 'sustain'] });
  // The later keywords all off, and all on with the first six off (vibrato
  // where kervo knows it: before it, the line is an error in both).
  cases.push({ format: 'xm', channels: 16, off: LATER });
  cases.push({ format: 'mtm', channels: 8, fraction: '8', off: SWITCHES.filter((keyword) => !LATER.includes(keyword)),
               on: LATER, onlyKnown: true });

  for (const [name, path] of songs) {
    test(`${name}: every format at several channel counts, as the command line converts it`, async (t) => {
      if (!existsSync(path)) { t.skip(`${path} is missing (Debian package planetblupi-music-midi)`); return; }
      for (const template of cases) {
        const c = template.onlyKnown ? { ...template, on: template.on.filter(nativeKnows) } : template;
        const label = `${c.format}, ${c.channels} channels, ${c.fraction || '16'}, off: ${(c.off || []).join(' ')}, `
          + `on: ${(c.on || []).join(' ')}`;
        await setControls(c);
        const inPage = await convertInPage(path, name);
        const base = readFileSync(join(kitDir, BUNDLED[c.format]), 'utf8');
        const outName = name.replace(/\.mid$/, `.${c.format}`);
        const nativeRun = runNative(path, name, editedConfig(base, c, kitDir), ['-s', `-f${c.fraction || '16'}`, name, outName]);
        assert.equal(nativeRun.code, 0, `${label}: ${nativeRun.err}`);
        assertSameAsNative(inPage, nativeRun, label);
        assert.equal(inPage.downloadName, outName, label);
        assert.deepEqual(formatAndChannels(inPage.module), [c.format, c.channels], label);
      }
    });
  }

  test('the switches start as the kit has them, for each format', async () => {
    const offered = await page.locator('#keywords input').evaluateAll((boxes) => boxes.map((box) => box.dataset.keyword));
    assert.deepEqual([...offered].sort(), [...SWITCHES].sort());
    for (const format of ['mod', 'mtm', 'xm']) {
      await page.check('input[name="kit"][value="bundled"]');
      await page.selectOption('#format', format);
      const text = readFileSync(join(kitDir, BUNDLED[format]), 'utf8');
      const lines = text.split('\n').map((line) => line.trim());
      for (const keyword of SWITCHES) {
        assert.equal(await page.isChecked(`#keywords input[data-keyword="${keyword}"]`), lines.includes(keyword),
                     `${format}: ${keyword}`);
      }
      const maxchan = lines.find((line) => line.startsWith('maxchan '));
      assert.equal(await page.inputValue('#channels'), maxchan.split(/\s+/)[1], `${format}: channels`);
    }
  });

  test('kervo\'s advice is shown as printed, beside the controls it names, and following it clears the warnings',
       async (t) => {
    if (!existsSync(realSong)) { t.skip(`${realSong} is missing (Debian package planetblupi-music-midi)`); return; }
    const name = 'music007.mid';
    const base = readFileSync(join(kitDir, BUNDLED.mod), 'utf8');
    // Too many patterns at 64ths, too few channels, and no smartchan.
    const crowded = { format: 'mod', channels: 4, fraction: '64', off: ['smartchan'] };
    await setControls(crowded);
    const advised = await convertInPage(realSong, name);
    assertSameAsNative(advised, runNative(realSong, name, editedConfig(base, crowded, kitDir),
                                          ['-s', '-f64', name, 'music007.mod']), 'advised');
    const fraction = advised.err.match(/; -f(\d+t?) holds all of it/)?.[1];
    const channels = advised.err.match(/; a "maxchan (\d+)" line keeps them all/)?.[1];
    assert.ok(fraction && channels && advised.err.includes('a "smartchan" line'), advised.err);
    const menu = await page.textContent(`#fraction option[value="${fraction}"]`);
    for (const term of [`-f${fraction} is Quantise to: ${menu}`, `"maxchan ${channels}" is Channels: ${channels}`,
                        '"smartchan" is the switch “With too few channels']) {
      assert.ok(advised.terms.includes(term), `${term} in: ${advised.terms}`);
    }
    await setControls({ format: 'mod', channels, fraction, on: ['smartchan'] });
    const followed = await convertInPage(realSong, name);
    assert.ok(followed.done);
    assert.doesNotMatch(followed.err, /Warning/);
    assert.equal(followed.terms, '');
  });

  test('a file that is not MIDI shows its error, and the next conversion works', async () => {
    await setControls({ format: 'mod', channels: 8 });
    const notes = join(scratch, 'notes.txt');
    writeFileSync(notes, 'not a song\n');
    const bad = await convertInPage(notes, 'notes.txt');
    const base = readFileSync(join(kitDir, BUNDLED.mod), 'utf8');
    const nativeBad = runNative(notes, 'notes.txt', editedConfig(base, { channels: 8 }, kitDir),
                                ['-s', '-f16', 'notes.txt', 'notes.mod']);
    assert.equal(bad.done, false);
    assert.equal(nativeBad.code, 1);
    assert.equal(bad.err, nativeBad.err);
    assert.match(bad.err, /Not a legal MIDI file: notes\.txt/);
    assert.equal(bad.out, nativeBad.out);
    const good = await convertInPage(demoSong, 'demo.mid');
    assertSameAsNative(good, runNative(demoSong, 'demo.mid', editedConfig(base, { channels: 8 }, kitDir),
                                       ['-s', '-f16', 'demo.mid', 'demo.mod']));
  });

  test('several files become one module each, one after the other', async () => {
    await setControls({ format: 'mtm', channels: 12 });
    const notes = join(scratch, 'notes.txt');
    writeFileSync(notes, 'not a song\n');
    const before = await page.locator('#results > li').count();
    await page.setInputFiles('#midi-input', [demoSong, notes, realSong].filter(existsSync));
    const expected = existsSync(realSong) ? 3 : 2;
    await page.waitForFunction((count) => document.querySelectorAll('#results .result.done, #results .result.failed')
      .length === count, before + expected, { timeout: 60000 });
    const items = page.locator('#results > li');
    const states = [];
    for (let i = before; i < before + expected; i++) {
      states.push([await items.nth(i).locator('.name').textContent(),
                   /\bdone\b/.test(await items.nth(i).getAttribute('class'))]);
    }
    assert.deepEqual(states, [['demo.mid', true], ['notes.txt', false], ['music007.mid', true]].slice(0, expected));
    assert.match(await page.textContent('#status'), new RegExp(`Converted ${expected - 1} of ${expected} files`));
  });

  test('a song dropped on the page, in its zone or anywhere else, is converted', async () => {
    await setControls({ format: 'mod', channels: 8 });
    const bytes = [...readFileSync(demoSong)];
    for (const target of ['#drop', 'footer']) {
      const before = await page.locator('#results .result.done').count();
      const items = await page.locator('#results > li').count();
      const transfer = await page.evaluateHandle((data) => {
        const dropped = new DataTransfer();
        dropped.items.add(new File([new Uint8Array(data)], 'dropped.mid', { type: 'audio/midi' }));
        return dropped;
      }, bytes);
      await page.dispatchEvent(target, 'drop', { dataTransfer: transfer });
      await page.waitForFunction((n) => document.querySelectorAll('#results .result.done').length > n, before);
      assert.equal(await page.locator('#results > li').last().locator('.name').textContent(), 'dropped.mid', target);
      assert.equal(await page.locator('#results > li').count(), items + 1, `${target}: converted once`);
    }
  });

  test('the channel check refuses 0 and 33 before converting', async () => {
    for (const [value, refused] of [['0', true], ['33', true], ['2.5', true], ['1', false], ['32', false]]) {
      await page.fill('#channels', value);
      assert.equal(await page.isVisible('#channels-error'), refused, value);
      if (!refused) continue;
      const count = await page.locator('#results > li').count();
      await page.setInputFiles('#midi-input', demoSong);
      await page.waitForTimeout(200);
      assert.equal(await page.locator('#results > li').count(), count, `${value}: nothing was queued`);
      assert.match(await page.textContent('#status'), /channels must be from 1 to 32/);
    }
  });
});

describe('without a network', () => {
  test('the page opens again and converts once it has been loaded', async () => {
    const context = await browser.newContext();
    try {
      const offline = await context.newPage();
      await offline.goto(server.url);
      await offline.waitForSelector('body[data-ready="true"][data-offline="ready"]', { timeout: 30000 });
      await context.setOffline(true);
      await offline.reload();
      await offline.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
      await offline.setInputFiles('#midi-input', demoSong);
      await offline.waitForSelector('#results .result.done', { timeout: 30000 });
    } finally {
      await context.close();
    }
  });
});

describe('the player', () => {
  test('plays a converted module: the position moves and the output is not silent', async () => {
    await setControls({ format: 'xm', channels: 16 });
    const converted = await convertInPage(demoSong, 'demo.mid');
    assert.ok(converted.done);
    await page.locator('#results > li').last().locator('.play-this').click();
    await page.waitForFunction(() => Number(document.getElementById('player').dataset.position) > 0.3, null,
                               { timeout: 10000 });
    const first = Number(await page.getAttribute('#player', 'data-position'));
    await page.waitForTimeout(700);
    const second = Number(await page.getAttribute('#player', 'data-position'));
    assert.ok(second > first + 0.3, `the position moved from ${first} s to ${second} s`);
    assert.match(await page.textContent('#position'), /^Order \d+ \/ \d+, row \d+$/);
    const loudest = Number(await page.getAttribute('#player', 'data-loudest'));
    assert.ok(loudest > 0.01, `loudest sample ${loudest}`);
    await page.click('#stop');
    assert.equal(await page.isEnabled('#play'), true);
  });
});

describe('a kit from a SoundFont', () => {
  // A name with a blank, which a kit's sample path cannot hold.
  const fontName = 'Tim GM.sf2';

  async function kitMade() {
    await page.waitForFunction(() => ['done', 'failed'].includes(document.getElementById('sf-drop').dataset.state),
                               null, { timeout: 120000 });
    assert.equal(await page.getAttribute('#sf-drop', 'data-state'), 'done', await page.textContent('#kit-log'));
  }

  function nativeKit(format) {
    const dir = mkdtempSync(join(scratch, `kit-${format}-`));
    copyFileSync(soundFont, join(dir, fontName));
    execFileSync(join(native, 'kervo-kit'), ['-q', `--format=${format}`, fontName, 'kit'], { cwd: dir });
    return join(dir, 'kit');
  }

  test('is made as kervo-kit makes it, converts as kervo does with it, and downloads as a zip', async (t) => {
    if (!existsSync(soundFont)) { t.skip(`${soundFont} is missing (Debian package timgm6mb-soundfont)`); return; }
    await page.setInputFiles('#sf-input', { name: fontName, mimeType: 'application/octet-stream',
                                            buffer: readFileSync(soundFont) });
    await kitMade();
    // A SoundFont's kit is XM unless the user chose another format.
    assert.equal(await page.inputValue('#format'), 'xm');
    assert.equal(await page.isChecked('#kit-soundfont'), true);

    const kit = nativeKit('xm');
    const kitConfig = readFileSync(join(kit, 'kervo.cfg'), 'utf8');
    // Its switches as kervo-kit's configuration has them, among its comments.
    const kitLines = kitConfig.split('\n').map((line) => line.trim());
    for (const keyword of SWITCHES) {
      assert.equal(await page.isChecked(`#keywords input[data-keyword="${keyword}"]`), kitLines.includes(keyword), keyword);
    }
    for (const [name, path] of [['demo.mid', demoSong], ['music007.mid', realSong]]) {
      if (!existsSync(path)) continue;
      const inPage = await convertInPage(path, name);
      const outName = name.replace(/\.mid$/, '.xm');
      assertSameAsNative(inPage, runNative(path, name, kitConfig, ['-s', '-f16', name, outName]), `${name} with the kit`);
    }

    const [download] = await Promise.all([page.waitForEvent('download'), page.click('#kit-zip')]);
    assert.equal(download.suggestedFilename(), 'Tim_GM-kit.zip');
    const unzipped = join(scratch, 'unzipped');
    execFileSync('unzip', ['-q', await download.path(), '-d', unzipped]);
    const folder = join(unzipped, 'Tim_GM-kit');
    const nativeFiles = readdirSync(kit).filter((file) => file !== 'kervo-kit.files').sort();
    assert.deepEqual(readdirSync(folder).sort(), nativeFiles);
    for (const file of nativeFiles) {
      if (file === 'kervo.cfg') continue;
      assert.ok(readFileSync(join(folder, file)).equals(readFileSync(join(kit, file))), file);
    }
    // The zip's configuration finds its samples beside it: kervo-kit's own
    // without the lines that name the folder it was made in.
    const zipConfig = readFileSync(join(folder, 'kervo.cfg'), 'utf8');
    assert.equal(zipConfig, kitConfig.split('\n')
      .filter((line) => !line.startsWith('spath ') && !line.startsWith('# Use it from anywhere:')).join('\n'));
    const fromZip = spawnSync(join(native, 'kervo'), ['-q', '-ckervo.cfg', demoSong, join(scratch, 'zip.xm')],
                              { cwd: folder });
    assert.equal(fromZip.status, 0, fromZip.stderr.toString());
    const fromKit = spawnSync(join(native, 'kervo'), ['-q', '-ckervo.cfg', demoSong, join(scratch, 'kit.xm')], { cwd: kit });
    assert.equal(fromKit.status, 0, fromKit.stderr.toString());
    assert.ok(readFileSync(join(scratch, 'zip.xm')).equals(readFileSync(join(scratch, 'kit.xm'))));
  });

  test('is made again in another format when the format changes', async (t) => {
    if (!existsSync(soundFont)) { t.skip(`${soundFont} is missing (Debian package timgm6mb-soundfont)`); return; }
    await page.selectOption('#format', 'mod');
    await kitMade();
    assert.match(await page.textContent('#kit-name'), /MOD/);
    const kitConfig = readFileSync(join(nativeKit('mod'), 'kervo.cfg'), 'utf8');
    const inPage = await convertInPage(demoSong, 'demo.mid');
    assertSameAsNative(inPage, runNative(demoSong, 'demo.mid', kitConfig, ['-s', '-f16', 'demo.mid', 'demo.mod']),
                       'demo.mid with the MOD kit');
    // Back to kervo's own kit: its MOD settings again.
    await page.check('input[name="kit"][value="bundled"]');
    assert.equal(await page.inputValue('#channels'), '8');
  });
});
