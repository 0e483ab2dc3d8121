// The pieces of a large backup for the benchmarks: a stand-in photo and the backup file written
// list by list (two-space indent, as the page writes one), so a shop of years needs no one string.
import { createWriteStream } from 'node:fs';

const PHOTO_BYTES = 150 * 1024;

// A picture of about 150 KiB: a WebP container around pseudo-random bytes (the host stores and
// serves bytes; nothing here draws the photos).
export function photo(i) {
  const bytes = Buffer.alloc(PHOTO_BYTES + (i % 7) * 1024);
  let s = (i + 1) * 2654435761 >>> 0;
  for (let k = 0; k < bytes.length; k++) {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    bytes[k] = s >>> 24;
  }
  bytes.write('RIFF', 0);
  bytes.writeUInt32LE(bytes.length - 8, 4);
  bytes.write('WEBPVP8 ', 8);
  return `data:image/webp;base64,${bytes.toString('base64')}`;
}

// Writes doc as a backup file (two-space indent), list by list, so a large shop needs no one string.
export function writeBackup(path, doc) {
  return new Promise((resolve, reject) => {
    const out = createWriteStream(path);
    out.on('error', reject);
    out.write('{\n');
    Object.entries(doc).forEach(([key, value], k) => {
      out.write(`${k ? ',\n' : ''}  ${JSON.stringify(key)}: `);
      if (!Array.isArray(value)) { out.write(JSON.stringify(value, null, 2).replace(/\n/g, '\n  ')); return; }
      out.write('[');
      value.forEach((r, i) => out.write(`${i ? ',' : ''}\n    ${JSON.stringify(r, null, 2).replace(/\n/g, '\n    ')}`));
      out.write(value.length ? '\n  ]' : ']');
    });
    out.end('\n}');
    out.on('finish', resolve);
  });
}

