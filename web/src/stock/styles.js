// Styles: the products of one garment (the same name and category) are its variants, one record
// each of a size and a colour, with its own code, barcode, price and stock. A style is shown as a
// grid: sizes across, colours down. Pure: the products and a stock function come in.
import { fold, canonical } from '../ui/search.js';
import { isLow } from '../ledger.js';

const isRecord = (r) => r !== null && typeof r === 'object';
const text = (v) => (v === null || v === undefined ? '' : String(v).trim());

// Names repeat over thousands of variants: each distinct name is folded once.
const folded = new Map();
function foldName(name) {
  let f = folded.get(name);
  if (f === undefined) {
    f = fold(name);
    if (folded.size >= 20000) folded.clear();
    folded.set(name, f);
  }
  return f;
}

/** The style a product belongs to: its name (case, digit script and spacing aside) and category (in
 *  either spelling of its letters). */
export const styleKey = (p) => `${foldName(text(p.name))}\u0001${canonical(text(p.category))}`;

let grouped = null; // { products, length, first, styles }: the last grouping, while the list is unchanged

/**
 * The styles of `products` in the order of their first variant in the list:
 * [{ key, name, category, variants: [product, ...] }]. The last answer is kept while the list is
 * the same array of the same length with the same first record (a new product stands first).
 */
export function groupStyles(products) {
  const list = Array.isArray(products) ? products : [];
  if (grouped && grouped.products === list && grouped.length === list.length && grouped.first === list[0]
    && grouped.snapshot.every((p, i) => list[i] === p)) return grouped.styles;
  const byKey = new Map();
  const styles = [];
  for (const p of list) {
    if (!isRecord(p)) continue;
    const key = styleKey(p);
    let s = byKey.get(key);
    if (!s) {
      s = { key, name: text(p.name), category: text(p.category), variants: [] };
      byKey.set(key, s);
      styles.push(s);
    }
    s.variants.push(p);
  }
  grouped = { products: list, length: list.length, first: list[0], snapshot: list.slice(), styles };
  return styles;
}

/** The style of product `p` among `products`, or null. */
export function styleOf(p, products) {
  const key = styleKey(p);
  return groupStyles(products).find((s) => s.key === key) || null;
}

// The usual order of letter sizes; numbers (waist, chest, age) go by their value; anything else
// keeps the order in which the style's variants list it.
const LETTER_SIZES = ['XXS', 'XS', 'S', 'M', 'L', 'XL', 'XXL', '2XL', 'XXXL', '3XL', '4XL', '5XL'];
function sizeRank(size) {
  const upper = size.toUpperCase();
  const letter = LETTER_SIZES.indexOf(upper);
  if (letter >= 0) return [0, letter];
  const n = parseFloat(fold(size));
  if (Number.isFinite(n)) return [1, n];
  return [2, 0];
}

/** Sizes in the order a shop reads them: letter sizes S, M, L, XL…, then numbers, then the rest as first seen. */
export function orderSizes(sizes) {
  return sizes.map((s, i) => ({ s, i, r: sizeRank(s) }))
    .sort((a, b) => a.r[0] - b.r[0] || a.r[1] - b.r[1] || a.i - b.i)
    .map((x) => x.s);
}

const cellKey = (size, color) => `${size}\u0001${color}`;

/**
 * The grid of a style: `sizes` across and `colors` down (each as first seen, sizes in shop order;
 * an empty size or colour is ''), and `cell(size, color)` -> { variants, stock, low } or null for
 * a size and colour that the style has no variant of. Two variants of the same size and colour
 * share a cell: its stock is theirs together, low when any of them is low.
 */
export function styleGrid(style, stockOf) {
  const cells = new Map();
  const sizes = [];
  const colors = [];
  const seenSize = new Set();
  const seenColor = new Set();
  let total = 0;
  let lowCells = 0;
  for (const p of style.variants) {
    const size = text(p.size);
    const color = text(p.color);
    if (!seenSize.has(size)) { seenSize.add(size); sizes.push(size); }
    if (!seenColor.has(color)) { seenColor.add(color); colors.push(color); }
    const stock = stockOf(p.id);
    total += stock;
    const k = cellKey(size, color);
    const c = cells.get(k);
    const low = isLow(p, stock);
    if (c) {
      c.variants.push(p);
      c.stock += stock;
      if (low && !c.low) { c.low = true; lowCells++; }
    } else {
      cells.set(k, { variants: [p], stock, low });
      if (low) lowCells++;
    }
  }
  return {
    sizes: orderSizes(sizes),
    colors,
    total,
    lowCells,
    cell: (size, color) => cells.get(cellKey(size, color)) || null,
  };
}

/** The list of sizes or colours typed into one field: split at commas, trimmed, each once (as the
 *  scanner compares texts), empty parts dropped. "M, L, XL" gives ['M', 'L', 'XL']. */
export function splitChoices(value) {
  const out = [];
  const seen = new Set();
  for (const part of String(value ?? '').split(/[,،]/)) {
    const t = part.trim();
    const f = fold(t);
    if (!t || seen.has(f)) continue;
    seen.add(f);
    out.push(t);
  }
  return out;
}
