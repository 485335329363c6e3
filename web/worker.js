// The page's conversions, off the page's thread so that it never freezes: the
// WebAssembly kervo and kervo-kit (kervo.js), their files in the in-memory
// file system, one run at a time in the order the page asks for them.
//
// Files: /kit the bundled kit (packed into kervo.data), /work the current
// directory of every run (the song, kervo.cfg, the module), /sf the SoundFont
// being read, /userkit the kit built from it.
'use strict';

importScripts('kervo.js', 'zip.js');

// The configuration lines the page's controls stand for; every other line of a
// kit's configuration is kept as the kit has it.
const MUSIC_KEYWORDS = ['expression', 'sustain', 'delay', 'smartchan', 'pan', 'bend'];
const PAGE_KEYWORDS = ['modfmt', 'maxchan', ...MUSIC_KEYWORDS];
const FORMATS = { 1: 'mod', 2: 'mtm', 3: 'xm' };
const FORMAT_NUMBERS = { mod: 1, mtm: 2, xm: 3 };
const BUNDLED_CONFIGS = { mod: '/kit/kervo.cfg', mtm: '/kit/kervo-mtm.cfg', xm: '/kit/kervo-xm.cfg' };
const USER_KIT = '/userkit';

let kervo = null;
let streams = null;  // the current run's output, by stream number (1 out, 2 err)
let userKit = null;  // { name, format, config } once a SoundFont has been made a kit

const decoder = new TextDecoder();

function keywordOf(line) {
  // A '#' in the first column makes a comment; anywhere else it is a word.
  if (line.startsWith('#')) return null;
  const words = line.split(/[ \t]+/).filter((w) => w !== '');
  return words.length > 0 ? words[0] : null;
}

// What a configuration sets that the page shows: its format, channels and
// music keywords, with kervo's defaults where a line is missing (MOD, 4).
function describeConfig(text) {
  const info = { format: 'mod', channels: 4, keywords: {} };
  for (const keyword of MUSIC_KEYWORDS) info.keywords[keyword] = false;
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\r/g, '');
    const keyword = keywordOf(line);
    if (keyword === null) continue;
    const value = parseInt(line.trim().split(/[ \t]+/)[1], 10);
    if (keyword === 'modfmt' && FORMATS[value]) info.format = FORMATS[value];
    else if (keyword === 'maxchan' && value >= 1 && value <= 32) info.channels = value;
    else if (MUSIC_KEYWORDS.includes(keyword)) info.keywords[keyword] = true;
  }
  return info;
}

// The kit's configuration with the page's choices in place of its own format,
// channels and music keywords: what a user of the command line would write.
function configFor(baseText, choices, samplePath) {
  const kept = baseText.split('\n').filter((raw) => !PAGE_KEYWORDS.includes(keywordOf(raw.replace(/\r/g, ''))));
  const lines = ['# Written by the kervo page: the kit\'s configuration with the choices made there.'];
  if (samplePath) lines.push(`spath ${samplePath}`);
  lines.push(`modfmt ${FORMAT_NUMBERS[choices.format]}`, `maxchan ${choices.channels}`);
  for (const keyword of MUSIC_KEYWORDS) if (choices.keywords[keyword]) lines.push(keyword);
  return lines.join('\n') + '\n' + kept.join('\n');
}

function readText(path) { return decoder.decode(kervo.FS.readFile(path)); }

function emptyDirectory(path) {
  const FS = kervo.FS;
  if (!FS.analyzePath(path).exists) { FS.mkdir(path); return; }
  for (const name of FS.readdir(path)) {
    if (name === '.' || name === '..') continue;
    const full = `${path}/${name}`;
    if (FS.isDir(FS.stat(full).mode)) { emptyDirectory(full); FS.rmdir(full); } else FS.unlink(full);
  }
}

// Runs kervo (program 0) or kervo-kit (1) with `args` as its command line,
// invocation name first; its output goes to the page line by line.
function runProgram(program, args, id) {
  streams = { id, 1: [], 2: [] };
  const pointers = args.map((arg) => {
    const size = kervo.lengthBytesUTF8(arg) + 1;
    const pointer = kervo._malloc(size);
    kervo.stringToUTF8(arg, pointer, size);
    return pointer;
  });
  const argv = kervo._malloc(4 * pointers.length);
  pointers.forEach((pointer, i) => { kervo.HEAPU32[(argv >> 2) + i] = pointer; });
  const start = performance.now();
  let code;
  try {
    code = kervo._kervo_web_run(program, args.length, argv);
  } finally {
    pointers.forEach((pointer) => kervo._free(pointer));
    kervo._free(argv);
  }
  const ms = performance.now() - start;
  const output = { out: joinBytes(streams[1]), err: joinBytes(streams[2]) };
  streams = null;
  return { code, ms, output };
}

function joinBytes(parts) {
  const all = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) { all.set(part, at); at += part.length; }
  return decoder.decode(all);
}

function bundledInfo() {
  const info = {};
  for (const format of Object.keys(BUNDLED_CONFIGS)) info[format] = describeConfig(readText(BUNDLED_CONFIGS[format]));
  return info;
}

// The name kervo is given for the song: the file's own, so that its messages
// name the file the user chose; "./" keeps a name that begins with '-' from
// reading as an option.
function argumentName(name) { return name.startsWith('-') ? `./${name}` : name; }

function convert({ id, name, bytes, choices }) {
  emptyDirectory('/work');
  kervo.FS.chdir('/work');
  // kervo adds ".mid" to a name without an extension, as on the command line.
  const dot = name.lastIndexOf('.');
  const stored = dot > 0 ? name : `${name}.mid`;
  const base = dot > 0 ? name.slice(0, dot) : name;
  kervo.FS.writeFile(`/work/${stored}`, new Uint8Array(bytes));
  const useUserKit = choices.kit === 'soundfont' && userKit !== null;
  const baseConfig = useUserKit ? userKit.config : readText(BUNDLED_CONFIGS[choices.format]);
  const config = configFor(baseConfig, choices, useUserKit ? null : '/kit/');
  kervo.FS.writeFile('/work/kervo.cfg', config);
  const outName = `${base}.${choices.format}`;
  const args = ['kervo', '-s', `-f${choices.fraction}`, argumentName(name), argumentName(outName)];
  const result = runProgram(0, args, id);
  let module = null;
  if (result.code === 0 && kervo.FS.analyzePath(`/work/${outName}`).exists) {
    module = kervo.FS.readFile(`/work/${outName}`);
  }
  emptyDirectory('/work');
  const message = { type: 'converted', id, name: outName, code: result.code, ms: result.ms, output: result.output,
                    config, args };
  if (module) {
    message.module = module.buffer;
    postMessage(message, [module.buffer]);
  } else {
    postMessage(message);
  }
}

function buildKit({ id, name, bytes, format }) {
  emptyDirectory('/sf');
  emptyDirectory(USER_KIT);
  // Read from the current directory, so that kervo-kit's lines name the file
  // as the user knows it.
  const bank = name.replace(/[/\\]/g, '_');
  kervo.FS.writeFile(`/sf/${bank}`, new Uint8Array(bytes));
  kervo.FS.chdir('/sf');
  const args = ['kervo-kit', `--format=${format}`, argumentName(bank), USER_KIT];
  const result = runProgram(1, args, id);
  emptyDirectory('/sf');
  userKit = null;
  let info = null;
  if (result.code === 0) {
    userKit = { name, format, config: readText(`${USER_KIT}/kervo.cfg`) };
    info = describeConfig(userKit.config);
  }
  postMessage({ type: 'kit', id, code: result.code, ms: result.ms, output: result.output, info, args });
}

// The kit as a zip for the command line: its samples and a kervo.cfg that
// finds them in its own folder, without the page's sample path and without the
// list of files kervo-kit wrote here, whose checksums would no longer match.
function zipKit({ id }) {
  if (userKit === null) { postMessage({ type: 'zip', id, error: 'No kit has been built yet.' }); return; }
  const folder = userKit.name.replace(/\.[^.]*$/, '') + '-kit';
  const entries = [];
  for (const file of kervo.FS.readdir(USER_KIT).sort()) {
    if (file === '.' || file === '..' || file === 'kervo-kit.files') continue;
    let data = kervo.FS.readFile(`${USER_KIT}/${file}`);
    if (file === 'kervo.cfg') {
      const text = decoder.decode(data).split('\n')
        .filter((line) => keywordOf(line) !== 'spath' && !line.startsWith('# Use it from anywhere:'))
        .join('\n');
      data = new TextEncoder().encode(text);
    }
    entries.push({ name: `${folder}/${file}`, data });
  }
  const zip = makeZip(entries);
  postMessage({ type: 'zip', id, name: `${folder}.zip`, zip: zip.buffer }, [zip.buffer]);
}

const handlers = { convert, 'build-kit': buildKit, 'zip-kit': zipKit };
const waiting = [];

onmessage = (event) => {
  if (kervo === null) { waiting.push(event.data); return; }
  handle(event.data);
};

function handle(request) {
  try {
    handlers[request.cmd](request);
  } catch (error) {
    postMessage({ type: 'failed', id: request.id, cmd: request.cmd, error: String(error && error.message || error) });
  }
}

createKervo({
  kervoPrint(stream, bytes) {
    if (streams === null) return;
    streams[stream].push(bytes);
    postMessage({ type: 'print', id: streams.id, stream: stream === 1 ? 'out' : 'err', text: decoder.decode(bytes) });
  },
}).then((module) => {
  kervo = module;
  kervo.FS.mkdir('/work');
  kervo.FS.mkdir('/sf');
  kervo.FS.mkdir(USER_KIT);
  postMessage({ type: 'ready', kits: bundledInfo() });
  for (const request of waiting.splice(0)) handle(request);
}, (error) => postMessage({ type: 'failed', cmd: 'start', error: String(error && error.message || error) }));
