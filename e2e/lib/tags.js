// Reading printed tags back: a PDF rasterised by poppler's pdftoppm, each label cut out by its
// place on the label stock, and its barcode decoded by an independent decoder (the npm port of
// ZXing), as a scanner would read the printed label.
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import zxing from '@zxing/library';

const { MultiFormatReader, BarcodeFormat, DecodeHintType, RGBLuminanceSource, BinaryBitmap, HybridBinarizer } = zxing;
const run = promisify(execFile);

/** The label stocks as a printer's box states them (mm): page, grid, label size. */
export const STOCKS = {
  'a4-3x8': { page: [210, 297], cols: 3, rows: 8, w: 70, h: 37 },
  'a4-4x10': { page: [210, 297], cols: 4, rows: 10, w: 52.5, h: 29.7 },
  'roll-38x25': { page: [38, 25], cols: 1, rows: 1, w: 38, h: 25 },
  'roll-50x30': { page: [50, 30], cols: 1, rows: 1, w: 50, h: 30 },
};

// A binary PGM (P5) as { width, height, data } with one byte of grey per pixel.
function parsePGM(buf) {
  let pos = 0;
  const tokens = [];
  while (tokens.length < 4) {
    while (/\s/.test(String.fromCharCode(buf[pos]))) pos++;
    if (buf[pos] === 0x23) { while (buf[pos] !== 0x0a) pos++; continue; }
    let t = '';
    while (!/\s/.test(String.fromCharCode(buf[pos]))) t += String.fromCharCode(buf[pos++]);
    tokens.push(t);
  }
  pos++;
  if (tokens[0] !== 'P5' || tokens[3] !== '255') throw new Error(`not an 8-bit PGM: ${tokens.join(' ')}`);
  const width = Number(tokens[1]);
  const height = Number(tokens[2]);
  return { width, height, data: buf.subarray(pos, pos + width * height) };
}

/** The pages of a PDF (bytes) as grey pictures at `dpi`, in order. */
export async function rasterise(pdf, dpi = 300) {
  const dir = await mkdtemp(join(tmpdir(), 'gs-tags-'));
  try {
    await writeFile(join(dir, 'tags.pdf'), pdf);
    await run('pdftoppm', ['-gray', '-r', String(dpi), join(dir, 'tags.pdf'), join(dir, 'p')]);
    const names = (await readdir(dir)).filter((n) => n.endsWith('.pgm')).sort();
    const pages = [];
    for (const n of names) pages.push({ ...parsePGM(await readFile(join(dir, n))), dpi });
    return pages;
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

/** The text of the one barcode in the rectangle (mm) of a rasterised page, or null. */
export function decodeArea(page, x, y, w, h) {
  const k = page.dpi / 25.4;
  const x0 = Math.max(0, Math.round(x * k));
  const y0 = Math.max(0, Math.round(y * k));
  const cw = Math.min(page.width - x0, Math.round(w * k));
  const ch = Math.min(page.height - y0, Math.round(h * k));
  const lum = new Uint8ClampedArray(cw * ch);
  for (let r = 0; r < ch; r++) lum.set(page.data.subarray((y0 + r) * page.width + x0, (y0 + r) * page.width + x0 + cw), r * cw);
  const reader = new MultiFormatReader();
  const hints = new Map([
    [DecodeHintType.POSSIBLE_FORMATS, [BarcodeFormat.EAN_13, BarcodeFormat.UPC_A, BarcodeFormat.CODE_128]],
    [DecodeHintType.TRY_HARDER, true],
  ]);
  try {
    return reader.decode(new BinaryBitmap(new HybridBinarizer(new RGBLuminanceSource(lum, cw, ch))), hints).getText();
  } catch {
    return null;
  }
}

/** The decoded barcode of each of the first `count` labels of a printed stock, in order (null where none reads). */
export async function decodeLabels(pdf, stockId, count, { skip = 0, dpi = 300 } = {}) {
  const s = STOCKS[stockId];
  const pages = await rasterise(pdf, dpi);
  const per = s.cols * s.rows;
  const left = (s.page[0] - s.cols * s.w) / 2;
  const top = (s.page[1] - s.rows * s.h) / 2;
  const out = [];
  for (let i = skip; i < skip + count; i++) {
    const page = pages[Math.floor(i / per)];
    const k = i % per;
    out.push(page ? decodeArea(page, left + (k % s.cols) * s.w, top + Math.floor(k / s.cols) * s.h, s.w, s.h) : null);
  }
  return { codes: out, pages };
}
