// Renders host/windows/app.ico, the Windows executable's icon, from the T-shirt mark
// web/images/icon.svg (the source of brand-icon-192.png and brand-icon-512.png).
// The .ico is committed, so a build needs no image tools; run this only after changing the SVG.
//   node scripts/render-ico.mjs        (needs rsvg-convert: scripts/bootstrap images)
// Each size is a PNG entry, which Windows reads from Vista on.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const root = new URL('..', import.meta.url).pathname;
const svg = join(root, 'web/images/icon.svg');
const out = join(root, 'host/windows/app.ico');
const sizes = [16, 20, 24, 32, 40, 48, 64, 256];

const tmp = mkdtempSync(join(tmpdir(), 'ico-'));
try {
  const images = sizes.map((size) => {
    const file = join(tmp, `${size}.png`);
    execFileSync('rsvg-convert', ['-w', String(size), '-h', String(size), svg, '-o', file]);
    return readFileSync(file);
  });
  const header = Buffer.alloc(6);
  header.writeUInt16LE(0, 0); // reserved
  header.writeUInt16LE(1, 2); // type: icon
  header.writeUInt16LE(images.length, 4);
  const entries = [];
  let offset = 6 + 16 * images.length;
  images.forEach((png, k) => {
    const e = Buffer.alloc(16);
    e.writeUInt8(sizes[k] % 256, 0); // width, 0 for 256
    e.writeUInt8(sizes[k] % 256, 1); // height
    e.writeUInt8(0, 2); // no palette
    e.writeUInt8(0, 3);
    e.writeUInt16LE(1, 4); // colour planes
    e.writeUInt16LE(32, 6); // bits per pixel
    e.writeUInt32LE(png.length, 8);
    e.writeUInt32LE(offset, 12);
    offset += png.length;
    entries.push(e);
  });
  writeFileSync(out, Buffer.concat([header, ...entries, ...images]));
  console.log(`${out}: ${sizes.join(', ')} px, ${offset} bytes`);
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
