/*! Barcode symbols drawn by bwip-js, Copyright (c) 2011-2026 Mark Warren, generated from Barcode
 * Writer in Pure PostScript, Copyright (c) 2004-2024 Terry Burton. The MIT License: Permission is
 * hereby granted, free of charge, to any person obtaining a copy of this software and associated
 * documentation files (the "Software"), to deal in the Software without restriction, including
 * without limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or
 * sell copies of the Software, and to permit persons to whom the Software is furnished to do so,
 * subject to the following conditions: The above copyright notice and this permission notice shall
 * be included in all copies or substantial portions of the Software. THE SOFTWARE IS PROVIDED "AS
 * IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES
 * OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
 * AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN
 * ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR
 * THE USE OR OTHER DEALINGS IN THE SOFTWARE. */
// A barcode as SVG, sized for a box of the label: the symbols come from a kept generator (only
// its EAN-13, UPC-A and Code 128 encoders are bundled); nothing of a symbology is written here.
// The digits under the bars are drawn as outlines by the generator, so they print sharp too.
import { ean13, upca, code128, drawingSVG } from 'bwip-js';
import { symbolOf } from './codes.js';

const ENCODERS = { ean13, upca, code128 };
// The generator draws at 72 units per inch, times its scale.
const SCALE = 2;
const UNITS_PER_MM = (72 / 25.4) * SCALE;
// Bars wider than this (EAN's nominal module is 0.33 mm) only take room from the bars' height.
const MAX_MODULE_MM = 0.4;
const MIN_BAR_MM = 4;

function draw(bcid, text, barMM) {
  const opts = { bcid, text, scale: SCALE, height: barMM, includetext: true };
  // Quiet zones: Code 128 gets ten modules each side; EAN-13 gets its marks of the blank margins
  // (UPC-A prints its check digit there and keeps the room without them).
  if (bcid === 'code128') opts.paddingwidth = 10;
  else if (bcid === 'ean13') opts.guardwhitespace = true;
  const svg = ENCODERS[bcid](opts, drawingSVG());
  const m = /^<svg viewBox="0 0 (\d+(?:\.\d+)?) (\d+(?:\.\d+)?)"[^>]*>([\s\S]*)<\/svg>\s*$/.exec(svg);
  if (!m) throw new Error('unexpected barcode drawing');
  return { w: Number(m[1]), h: Number(m[2]), body: m[3] };
}

/**
 * The barcode of a product's barcode text for a box of boxW × boxH mm, as
 * { bcid, text, viewBox, body, width, height } (body: the SVG elements; width and height in mm,
 * within the box, the bars as tall as the box allows), or null when the text cannot be printed
 * (symbolOf). Throws only on a fault of the generator.
 */
export function barcodeDrawing(barcode, boxW, boxH) {
  const sym = symbolOf(barcode);
  if (!sym) return null;
  const probe = draw(sym.bcid, sym.text, 10);
  const fixed = probe.h - 10 * UNITS_PER_MM; // the digits and the space around them
  const width = Math.min(boxW, (probe.w / SCALE) * MAX_MODULE_MM);
  const wantH = (probe.w * boxH) / width; // units tall, for the drawing to fill the box's height
  const barMM = Math.max(MIN_BAR_MM, (wantH - fixed) / UNITS_PER_MM);
  const d = draw(sym.bcid, sym.text, Math.round(barMM * 10) / 10);
  const height = Math.min(boxH, (width * d.h) / d.w);
  return { ...sym, viewBox: `0 0 ${d.w} ${d.h}`, body: d.body, width, height };
}
