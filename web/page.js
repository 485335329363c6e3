// The page: its controls, the queue of songs handed to the worker one at a
// time, what kervo prints as it prints it, the downloads and the player.
import { ChiptuneJsPlayer } from './chiptune3/chiptune3.js';

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js');

const FORMAT_NAMES = { mod: 'MOD', mtm: 'MTM', xm: 'XM' };

// The configuration keywords the page offers as switches, each a line of its
// own in a kit's configuration; the worker replaces exactly these lines, so a
// keyword kervo learns is one entry here. `group` is the box it is shown in.
const KEYWORDS = [
  { keyword: 'expression', group: 'song', label: 'Volumes follow velocity, channel volume and expression' },
  { keyword: 'sustain', group: 'song', label: 'The sustain pedal holds notes' },
  { keyword: 'delay', group: 'song', label: 'Notes between rows start on time' },
  { keyword: 'clock', group: 'song', label: 'The tempo keeps exact time with the song, also over many minutes' },
  { keyword: 'pan', group: 'song', label: 'Notes stand left and right as the song pans them' },
  { keyword: 'bend', group: 'song', label: 'The pitch wheel bends notes' },
  { keyword: 'vibrato', group: 'song', label: 'The modulation wheel adds vibrato' },
  { keyword: 'smartchan', group: 'module', label: 'With too few channels, the notes that matter least give way' },
  { keyword: 'reuse', group: 'module', label: 'A repeated pattern is stored once: a smaller file, the same sound' },
  { keyword: 'loop', group: 'module',
    label: 'Ends where the song ends and loops without a gap, or at the song\'s loop marks' },
];
const KEYWORD_GROUPS = { song: 'Follow the song', module: 'Shape the module' };

function makeSwitches() {
  const holder = $('keywords');
  for (const [group, legend] of Object.entries(KEYWORD_GROUPS)) {
    const set = document.createElement('fieldset');
    set.append(Object.assign(document.createElement('legend'), { textContent: legend }));
    for (const { keyword, label } of KEYWORDS.filter((entry) => entry.group === group)) {
      const line = document.createElement('label');
      const box = Object.assign(document.createElement('input'), { type: 'checkbox' });
      box.dataset.keyword = keyword;
      const text = document.createElement('span');
      // The keyword itself, as the configuration line a user of the command
      // line would write and as kervo's messages name it; kept on the line of
      // the label's last word.
      text.append(`${label}\u00a0`, Object.assign(document.createElement('code'), { textContent: keyword }));
      line.append(box, text);
      set.append(line);
    }
    holder.append(set);
  }
}

makeSwitches();

const state = {
  kits: null,            // the bundled kit's settings by format, from the worker
  userKit: null,         // { name, format, info } of the kit made from a SoundFont
  soundFont: null,       // the SoundFont's File, kept to make its kit again in another format
  formatChosen: false,   // the user picked a format: a SoundFont's kit keeps it
  queue: [],             // songs waiting: { file, settings, item }
  busy: false,
  batch: { total: 0, done: 0, failed: 0 },  // the songs queued since the queue was last empty
  nextId: 1,
  pending: new Map(),    // id -> handlers of the worker's answer
};

// ---- The worker

function ask(request, onPrint) {
  const id = state.nextId++;
  return new Promise((resolve, reject) => {
    state.pending.set(id, { resolve, reject, onPrint });
    worker.postMessage({ ...request, id }, request.bytes ? [request.bytes] : []);
  });
}

worker.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'ready') {
    state.kits = message.kits;
    applyKitDefaults();
    setStatus('Ready: drop MIDI files above.');
    document.body.dataset.ready = 'true';
    pump();
    return;
  }
  const pending = state.pending.get(message.id);
  if (message.type === 'print') {
    if (pending && pending.onPrint) pending.onPrint(message.stream, message.text);
    return;
  }
  if (message.type === 'failed' && message.cmd === 'start') {
    setStatus(`kervo could not start in this browser: ${message.error}`, true);
    return;
  }
  if (message.type === 'failed' && message.restarted) forgetUserKit();
  if (!pending) return;
  state.pending.delete(message.id);
  if (message.type === 'failed') pending.reject(new Error(message.error));
  else pending.resolve(message);
};

worker.onerror = (event) => setStatus(`kervo stopped: ${event.message || 'an error in its worker'}`, true);

function setStatus(text, error = false) {
  const status = $('status');
  status.textContent = text;
  status.classList.toggle('error', error);
}

// ---- Settings

function currentKitInfo() {
  if (kitChoice() === 'soundfont' && state.userKit) return state.userKit.info;
  return state.kits ? state.kits[$('format').value] : null;
}

function kitChoice() { return document.querySelector('input[name="kit"]:checked').value; }

// The channels and music switches as the kit's configuration has them.
function applyKitDefaults() {
  const info = currentKitInfo();
  if (!info) return;
  $('channels').value = info.channels;
  for (const box of document.querySelectorAll('#keywords input')) {
    box.checked = info.lineKeywords.includes(box.dataset.keyword);
  }
  checkChannels();
}

function checkChannels() {
  const text = $('channels').value.trim();
  const ok = /^\d+$/.test(text) && Number(text) >= 1 && Number(text) <= 32;
  const error = $('channels-error');
  error.hidden = ok;
  error.textContent = ok ? '' : 'Channels: a whole number from 1 to 32.';
  $('channels').setAttribute('aria-invalid', String(!ok));
  return ok;
}

function channelsRefused() {
  setStatus('Nothing converted: the number of channels must be from 1 to 32.', true);
  $('channels').focus();
}

function choices() {
  const keywords = {};
  for (const box of document.querySelectorAll('#keywords input')) keywords[box.dataset.keyword] = box.checked;
  return { format: $('format').value, channels: Number($('channels').value.trim()), fraction: $('fraction').value,
           keywords, kit: kitChoice() };
}

$('channels').addEventListener('input', checkChannels);
$('format').addEventListener('change', async () => {
  state.formatChosen = true;
  if (kitChoice() === 'soundfont' && state.soundFont && state.userKit.format !== $('format').value) {
    await makeKit(state.soundFont);
  }
  applyKitDefaults();
});
for (const radio of document.querySelectorAll('input[name="kit"]')) {
  radio.addEventListener('change', async () => {
    if (kitChoice() === 'soundfont' && state.userKit && state.userKit.format !== $('format').value) {
      $('format').value = state.userKit.format;
    }
    applyKitDefaults();
  });
}

// ---- Songs

function dropZone(zone, input, onFiles) {
  zone.addEventListener('dragover', (event) => { event.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    event.stopPropagation();
    zone.classList.remove('over');
    onFiles([...event.dataTransfer.files]);
  });
  zone.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') { event.preventDefault(); input.click(); }
  });
  input.addEventListener('change', () => { onFiles([...input.files]); input.value = ''; });
}

function takeSongs(files) {
  if (files.length === 0) return;
  if (!checkChannels()) { channelsRefused(); return; }
  queueSongs(files);
}

dropZone($('drop'), $('midi-input'), takeSongs);

function queueSongs(files) {
  const settings = choices();
  for (const file of files) state.queue.push({ file, settings, item: newResult(file, settings) });
  state.batch.total += files.length;
  pump();
}

function newResult(file, settings) {
  const { name } = file;
  const item = document.createElement('li');
  item.className = 'result waiting';
  const kit = settings.kit === 'soundfont' && state.userKit ? state.userKit.name : 'kervo kit';
  item.innerHTML = `<div class="result-head"><span class="name"></span> <span class="what"></span>
    <span class="state">waiting</span><span class="actions"></span></div><pre class="log" hidden></pre>`;
  item.querySelector('.name').textContent = name;
  item.querySelector('.what').textContent =
    `→ ${FORMAT_NAMES[settings.format]}, ${settings.channels} channels, ${kit}`;
  item.file = file;
  $('results').append(item);
  return item;
}

function appendLog(log, stream, text) {
  const span = document.createElement('span');
  span.className = stream;
  span.textContent = text;
  log.append(span);
  log.hidden = false;
}

async function pump() {
  if (state.busy || state.kits === null) return;
  const next = state.queue.shift();
  if (!next) return;
  state.busy = true;
  const { total, done } = state.batch;
  setStatus(total > 1 ? `Converting ${done + 1} of ${total}: ${next.file.name}…` : `Converting ${next.file.name}…`);
  const { item } = next;
  item.scrollIntoView({ block: 'nearest' });
  item.className = 'result converting';
  item.querySelector('.state').textContent = 'converting…';
  const log = item.querySelector('.log');
  try {
    const bytes = await next.file.arrayBuffer();
    const answer = await ask({ cmd: 'convert', name: next.file.name, bytes, choices: next.settings },
                             (stream, text) => appendLog(log, stream, text));
    finishResult(item, answer);
    if (!answer.module) state.batch.failed += 1;
  } catch (error) {
    state.batch.failed += 1;
    item.className = 'result failed';
    item.querySelector('.state').textContent = 'failed';
    appendLog(log, 'err', `${error.message}\n`);
  }
  state.busy = false;
  state.batch.done += 1;
  if (state.queue.length === 0) {
    const { total, failed } = state.batch;
    const converted = failed === 0 ? `Converted ${total === 1 ? 'the file' : `${total} files`}.`
      : `Converted ${total - failed} of ${total} ${total === 1 ? 'file' : 'files'}: see below what went wrong.`;
    setStatus(`${converted} Drop more MIDI files to convert them too.`, failed > 0);
    state.batch = { total: 0, done: 0, failed: 0 };
  }
  pump();
}

// kervo's advice names the command line's options and configuration lines
// ("-f8t holds all of it", a "maxchan 18" line): the page shows it as kervo
// prints it, and says beside it which of the page's own controls each is.
function pageTerms(text) {
  const terms = [];
  const add = (said, meant) => {
    const term = `${said} is ${meant}`;
    if (!terms.includes(term)) terms.push(term);
  };
  const fraction = (value) => {
    const option = [...$('fraction').options].find((o) => o.value === value);
    return option ? `Quantise to: ${option.textContent}` : 'a fraction that “Quantise to” does not offer';
  };
  for (const [, value] of text.matchAll(/(?:^|[\s;(])-f(\d+t?)(?=[\s;,)]|$)/gm)) add(`-f${value}`, fraction(value));
  for (const [, word, value] of text.matchAll(/"([a-z]+)(?: ([0-9]+t?))?"/g)) {
    if (word === 'maxchan' && value) add(`"maxchan ${value}"`, `Channels: ${value}`);
    else if (word === 'fract' && value) add(`"fract ${value}"`, fraction(value));
    else if (word === 'modfmt' && ['1', '2', '3'].includes(value)) {
      add(`"modfmt ${value}"`, `Format: ${FORMAT_NAMES[['mod', 'mtm', 'xm'][value - 1]]}`);
    } else if (!value) {
      const entry = KEYWORDS.find((known) => known.keyword === word);
      if (entry) add(`"${word}"`, `the switch “${entry.label}”`);
    }
  }
  for (const [, format] of text.matchAll(/kervo-kit --format=(mod|mtm|xm)\b/g)) {
    add(`kervo-kit --format=${format}`,
        `a kit made from your SoundFont (3. The instruments) with Format: ${FORMAT_NAMES[format]}`);
  }
  return terms;
}

function finishResult(item, answer) {
  const terms = pageTerms(item.querySelector('.log').textContent);
  if (terms.length > 0) {
    const note = document.createElement('p');
    note.className = 'hint terms';
    note.textContent = `In this page: ${terms.join('; ')}.`;
    item.append(note);
  }
  item.dataset.ms = answer.ms.toFixed(1);
  item.dataset.args = JSON.stringify(answer.args);
  item.querySelector('.state').textContent = answer.module
    ? `done in ${formatMs(answer.ms)}` : 'not converted';
  item.className = answer.module ? 'result done' : 'result failed';
  const again = document.createElement('button');
  again.type = 'button';
  again.className = 'again';
  again.textContent = 'Convert again';
  again.title = 'Convert this file again with the settings chosen now';
  again.addEventListener('click', () => { if (checkChannels()) queueSongs([item.file]); else channelsRefused(); });
  item.querySelector('.actions').append(again);
  if (!answer.module) {
    const log = item.querySelector('.log');
    if (!log.textContent) appendLog(log, 'err', 'kervo wrote no module.\n');
    return;
  }
  const blob = new Blob([answer.module], { type: 'application/octet-stream' });
  const link = document.createElement('a');
  link.className = 'button download';
  link.href = URL.createObjectURL(blob);
  link.download = answer.name;
  link.textContent = `Download ${answer.name}`;
  const play = document.createElement('button');
  play.type = 'button';
  play.className = 'play-this';
  play.textContent = '▶ Listen';
  play.addEventListener('click', () => startPlaying(answer.name, answer.module));
  item.querySelector('.actions').prepend(play, link);
}

function formatMs(ms) { return ms < 1000 ? `${Math.round(ms)} ms` : `${(ms / 1000).toFixed(1)} s`; }

// ---- Your SoundFont

dropZone($('sf-drop'), $('sf-input'), takeSoundFont);

function takeSoundFont(files) {
  const file = files.find((f) => /\.sf2$/i.test(f.name)) || files[0];
  if (!file) return;
  state.soundFont = file;
  // A SoundFont's samples keep their detail and range in XM; the user's own
  // choice of format stands.
  const formatBefore = $('format').value;
  if (!state.formatChosen) $('format').value = 'xm';
  makeKit(file).then((made) => {
    if (!made && !state.formatChosen) { $('format').value = formatBefore; applyKitDefaults(); }
  });
}

async function makeKit(file) {
  const log = $('kit-log');
  log.textContent = '';
  log.hidden = false;
  const format = $('format').value;
  $('kit-name').textContent = `making a ${FORMAT_NAMES[format]} kit from ${file.name}…`;
  $('kit-zip').disabled = true;
  $('sf-drop').dataset.state = 'building';
  try {
    const bytes = await file.arrayBuffer();
    const answer = await ask({ cmd: 'build-kit', name: file.name, bytes, format },
                             (stream, text) => appendLog(log, stream, text));
    $('sf-drop').dataset.ms = answer.ms.toFixed(1);
    if (answer.code !== 0) {
      forgetUserKit(`none (${file.name} could not be made a kit)`);
      $('sf-drop').dataset.state = 'failed';
      return false;
    }
    state.userKit = { name: file.name, format, info: answer.info };
    $('kit-name').textContent = `${file.name} (${FORMAT_NAMES[format]}, made in ${formatMs(answer.ms)})`;
    $('kit-soundfont').disabled = false;
    $('kit-soundfont').checked = true;
    $('kit-zip').disabled = false;
    $('sf-drop').dataset.state = 'done';
    applyKitDefaults();
    return true;
  } catch (error) {
    appendLog(log, 'err', `${error.message}\n`);
    $('sf-drop').dataset.state = 'failed';
    return false;
  }
}

function forgetUserKit(text = 'none yet') {
  state.userKit = null;
  $('kit-name').textContent = text;
  $('kit-soundfont').disabled = true;
  $('kit-zip').disabled = true;
  document.querySelector('input[name="kit"][value="bundled"]').checked = true;
  applyKitDefaults();
}

$('kit-zip').addEventListener('click', async () => {
  const answer = await ask({ cmd: 'zip-kit' });
  if (answer.error) { appendLog($('kit-log'), 'err', `${answer.error}\n`); return; }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([answer.zip], { type: 'application/zip' }));
  link.download = answer.name;
  document.body.append(link);
  link.click();
  link.remove();
});

// ---- The player

const player = { context: null, chiptune: null, analyser: null, ready: null, module: null, name: '', duration: 0,
                 orders: 0, playing: false };

function ensurePlayer() {
  if (player.ready) return player.ready;
  player.context = new AudioContext();
  player.chiptune = new ChiptuneJsPlayer({ context: player.context, repeatCount: 0 });
  player.analyser = player.context.createAnalyser();
  player.analyser.fftSize = 2048;
  player.ready = new Promise((resolve) => {
    player.chiptune.onInitialized(() => {
      player.chiptune.gain.connect(player.analyser);
      player.analyser.connect(player.context.destination);
      resolve();
    });
  });
  player.chiptune.onMetadata((meta) => {
    player.duration = meta.dur || 0;
    player.orders = meta.totalOrders || 0;
  });
  player.chiptune.onProgress((progress) => {
    if (!player.playing) return;
    $('time').textContent = `${clock(progress.pos)} / ${clock(player.duration)}`;
    $('position').textContent = `Order ${progress.order + 1} / ${player.orders || '–'}, row ${progress.row}`;
    $('player').dataset.position = String(progress.pos);
  });
  player.chiptune.onEnded(() => stopPlaying());
  player.chiptune.onError((error) => {
    $('now-playing').textContent = `The player could not play ${player.name} (${error.type}).`;
    stopPlaying();
  });
  requestAnimationFrame(showLevel);
  return player.ready;
}

function clock(seconds) {
  const s = Math.max(0, Math.floor(seconds || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

const levelSamples = new Float32Array(2048);
function showLevel() {
  if (player.analyser && player.playing) {
    player.analyser.getFloatTimeDomainData(levelSamples);
    let peak = 0;
    for (const value of levelSamples) peak = Math.max(peak, Math.abs(value));
    $('level').value = Math.min(1, peak);
    const loudest = Number($('player').dataset.loudest || 0);
    if (peak > loudest) $('player').dataset.loudest = String(peak);
  } else {
    $('level').value = 0;
  }
  requestAnimationFrame(showLevel);
}

async function startPlaying(name, module) {
  player.name = name;
  player.module = module;
  $('now-playing').textContent = `Loading ${name}…`;
  await ensurePlayer();
  if (player.context.state === 'suspended') await player.context.resume();
  player.duration = 0;
  player.playing = true;
  $('player').dataset.loudest = '0';
  $('player').dataset.position = '0';
  player.chiptune.play(module.slice(0));
  $('now-playing').textContent = `Playing ${name}`;
  $('play').disabled = true;
  $('stop').disabled = false;
}

function stopPlaying() {
  if (player.chiptune) player.chiptune.stop();
  player.playing = false;
  $('play').disabled = player.module === null;
  $('stop').disabled = true;
  if (player.module) $('now-playing').textContent = `Stopped: ${player.name}`;
}

$('play').addEventListener('click', () => { if (player.module) startPlaying(player.name, player.module); });
$('stop').addEventListener('click', stopPlaying);

// Files dropped anywhere else on the page would make the browser open them in
// place of the page: SoundFonts go to the kit, everything else to the songs.
document.addEventListener('dragover', (event) => event.preventDefault());
document.addEventListener('drop', (event) => {
  event.preventDefault();
  const files = [...event.dataTransfer.files];
  const fonts = files.filter((file) => /\.sf2$/i.test(file.name));
  const songs = files.filter((file) => !/\.sf2$/i.test(file.name));
  if (fonts.length > 0) takeSoundFont(fonts);
  if (songs.length > 0) takeSongs(songs);
});

if (location.protocol === 'file:') {
  setStatus('This page must be opened through a web server (see the README: make web), not as a file.', true);
}

// ---- Offline

// Kept for use without a network once loaded (offline.js); a page opened from
// a file, or in a browser without service workers, simply goes without.
if ('serviceWorker' in navigator && window.isSecureContext) {
  navigator.serviceWorker.register('offline.js').then(
    () => navigator.serviceWorker.ready.then(() => { document.body.dataset.offline = 'ready'; }),
    () => {});
}
