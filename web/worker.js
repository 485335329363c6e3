// The page's conversions, off the page's thread so that it never freezes: the
// WebAssembly kervo and kervo-kit (kervo.js), their files in the in-memory
// file system, one run at a time in the order the page asks for them.
//
// Files: /kit the bundled kit (packed into kervo.data), /work the current
// directory of every run (the song, kervo.cfg, the module), /soundfont the
// SoundFont being read and the kit made from it.
'use strict';

importScripts('kervo.js', 'zip.js');

const FORMATS = { 1: 'mod', 2: 'mtm', 3: 'xm' };
const FORMAT_NUMBERS = { mod: 1, mtm: 2, xm: 3 };
const BUNDLED_CONFIGS = { mod: '/kit/kervo.cfg', mtm: '/kit/kervo-mtm.cfg', xm: '/kit/kervo-xm.cfg' };
const USER_KITS = '/soundfont';

let kervo = null;
let streams = null;  // the current run's output, by stream number (1 out, 2 err)
let userKit = null;  // { folder, format, config } once a SoundFont has been made a kit

const decoder = new TextDecoder();

function keywordOf(line) {
  // A '#' in the first column makes a comment; anywhere else it is a word.
  if (line.startsWith('#')) return null;
  const words = line.split(/[ \t]+/).filter((w) => w !== '');
  return words.length > 0 ? words[0] : null;
}

// What a configuration sets that the page shows: its format and channels,
// with kervo's defaults where a line is missing (MOD, 4), and the first word
// of each of its lines, which tells the page's switches whether the kit turns
// their keyword on.
function describeConfig(text) {
  const info = { format: 'mod', channels: 4, lineKeywords: [] };
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\r/g, '');
    const keyword = keywordOf(line);
    if (keyword === null) continue;
    if (!info.lineKeywords.includes(keyword)) info.lineKeywords.push(keyword);
    const value = parseInt(line.trim().split(/[ \t]+/)[1], 10);
    if (keyword === 'modfmt' && FORMATS[value]) info.format = FORMATS[value];
    else if (keyword === 'maxchan' && value >= 1 && value <= 32) info.channels = value;
  }
  return info;
}

// The kit's configuration with the page's choices in place of its own format,
// channels and the keywords the page has switches for (`choices.keywords`,
// each on or off): what a user of the command line would write. Every other
// line (samples, envelopes, drums) is kept as the kit has it.
function configFor(baseText, choices, samplePath) {
  const replaced = ['modfmt', 'maxchan', ...Object.keys(choices.keywords)];
  const kept = baseText.split('\n').filter((raw) => !replaced.includes(keywordOf(raw.replace(/\r/g, ''))));
  const lines = ['# Written by the kervo page: the kit\'s configuration with the choices made there.'];
  if (samplePath) lines.push(`spath ${samplePath}`);
  lines.push(`modfmt ${FORMAT_NUMBERS[choices.format]}`, `maxchan ${choices.channels}`);
  for (const [keyword, on] of Object.entries(choices.keywords)) if (on) lines.push(keyword);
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
  emptyDirectory(USER_KITS);
  kervo.FS.chdir(USER_KITS);
  // kervo-kit reads the SoundFont and writes the kit in the current
  // directory, so that its lines name both as the user knows them; the kit's
  // folder is named after the SoundFont, without the blanks that its
  // configuration's sample path could not hold.
  const bank = name.replace(/[/\\]/g, '_');
  const folder = `${bank.replace(/\.[^.]*$/, '').replace(/[ \t]/g, '_') || 'soundfont'}-kit`;
  kervo.FS.writeFile(`${USER_KITS}/${bank}`, new Uint8Array(bytes));
  const args = ['kervo-kit', `--format=${format}`, argumentName(bank), argumentName(folder)];
  const result = runProgram(1, args, id);
  kervo.FS.unlink(`${USER_KITS}/${bank}`);
  userKit = null;
  let info = null;
  const config = `${USER_KITS}/${folder}/kervo.cfg`;
  if (result.code === 0 && kervo.FS.analyzePath(config).exists) {
    userKit = { folder, format, config: readText(config) };
    info = describeConfig(userKit.config);
  }
  postMessage({ type: 'kit', id, code: result.code, ms: result.ms, output: result.output, info, args });
}

// The kit as a zip for the command line: its samples and a kervo.cfg that
// finds them in its own folder, without the page's sample path and without the
// list of files kervo-kit wrote here, whose checksums would no longer match.
function zipKit({ id }) {
  if (userKit === null) { postMessage({ type: 'zip', id, error: 'No kit has been made yet.' }); return; }
  const { folder } = userKit;
  const entries = [];
  for (const file of kervo.FS.readdir(`${USER_KITS}/${folder}`).sort()) {
    if (file === '.' || file === '..' || file === 'kervo-kit.files') continue;
    let data = kervo.FS.readFile(`${USER_KITS}/${folder}/${file}`);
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

onmessage = (event) => handle(event.data);

function handle(request) {
  if (kervo === null) { waiting.push(request); return; }
  try {
    handlers[request.cmd](request);
  } catch (error) {
    // kervo reports its own errors through its exit code and standard error;
    // what reaches here stopped the WebAssembly program itself (a trap, or
    // memory that could not grow), whose state cannot be trusted: the next
    // request gets a fresh one, without the kit made from a SoundFont.
    postMessage({ type: 'failed', id: request.id, cmd: request.cmd, restarted: true,
                  error: String((error && error.message) || error) });
    kervo = null;
    userKit = null;
    start();
  }
}

function start() {
  createKervo({
    kervoPrint(stream, bytes) {
      if (streams === null) return;
      streams[stream].push(bytes);
      postMessage({ type: 'print', id: streams.id, stream: stream === 1 ? 'out' : 'err', text: decoder.decode(bytes) });
    },
  }).then((module) => {
    kervo = module;
    kervo.FS.mkdir('/work');
    kervo.FS.mkdir(USER_KITS);
    postMessage({ type: 'ready', kits: bundledInfo() });
    for (const request of waiting.splice(0)) handle(request);
  }, (error) => postMessage({ type: 'failed', cmd: 'start', error: String((error && error.message) || error) }));
}

start();
