// A zip archive of stored (uncompressed) files: WAVE samples hardly shrink,
// and every unzip reads the method. makeZip([{ name, data: Uint8Array }]) gives
// the archive's bytes. All numbers little-endian, offsets from the archive's start.
'use strict';

const ZIP_CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function zipCrc32(data) {
  let crc = 0xFFFFFFFF;
  for (let i = 0; i < data.length; i++) crc = ZIP_CRC_TABLE[(crc ^ data[i]) & 0xFF] ^ (crc >>> 8);
  return (crc ^ 0xFFFFFFFF) >>> 0;
}

function makeZip(entries) {
  const encoder = new TextEncoder();
  const kLocalHeader = 30;    // bytes before the name
  const kCentralHeader = 46;  // bytes before the name
  const kEnd = 22;
  // Every file dated 1980-01-01 00:00 (DOS date 0x21, time 0): the same kit
  // gives the same archive whenever it is made.
  const kDosDate = 0x21;
  const kUtf8Names = 0x0800;  // general purpose flag bit 11
  const files = entries.map((entry) => ({ name: encoder.encode(entry.name), data: entry.data,
                                           crc: zipCrc32(entry.data) }));
  let size = kEnd;
  for (const file of files) size += kLocalHeader + kCentralHeader + 2 * file.name.length + file.data.length;
  if (size > 0xFFFFFFFF || files.length > 0xFFFF) throw new Error('The kit is too large for a zip archive.');
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  let at = 0;
  const u16 = (value) => { view.setUint16(at, value, true); at += 2; };
  const u32 = (value) => { view.setUint32(at, value, true); at += 4; };
  const common = (file) => {  // version needed .. name length, shared by both headers
    u16(20); u16(kUtf8Names); u16(0); u16(0); u16(kDosDate);
    u32(file.crc); u32(file.data.length); u32(file.data.length); u16(file.name.length);
  };
  for (const file of files) {
    file.offset = at;
    u32(0x04034B50);
    common(file);
    u16(0);  // extra field length
    bytes.set(file.name, at); at += file.name.length;
    bytes.set(file.data, at); at += file.data.length;
  }
  const centralStart = at;
  for (const file of files) {
    u32(0x02014B50);
    u16(20);  // made by: version 2.0
    common(file);
    u16(0); u16(0); u16(0); u16(0);  // extra, comment, disk, internal attributes
    u32(0);                          // external attributes
    u32(file.offset);
    bytes.set(file.name, at); at += file.name.length;
  }
  const centralSize = at - centralStart;
  u32(0x06054B50);
  u16(0); u16(0); u16(files.length); u16(files.length);
  u32(centralSize); u32(centralStart);
  u16(0);  // comment length
  return bytes;
}

