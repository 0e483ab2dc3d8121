// The printed tags: a stand-alone document of labels in the chosen layout, written into a new
// window whose print the opener calls, like the bill. Each tag: the shop's name, the product's
// name, size and colour, its sale price in taka, and its barcode with the digits. Every value is
// escaped or formatted; the document carries no script and its content policy forbids one.
import { esc, money } from '../ui/format.js';
import { barcodeDrawing } from './barcode.js';
import { labelBox } from './layouts.js';

// Per layout: padding (mm, top/bottom and left/right), the type sizes (pt; Bengali stays at 7 pt
// or more) and the box the barcode with its digits gets (mm).
const TYPE = {
  'a4-3x8': { pad: [2, 3], shop: 7.5, name: 9.5, meta: 8.5, price: 11, code: [50, 19] },
  'a4-4x10': { pad: [1.5, 2], shop: 7, name: 8, meta: 7.5, price: 9.5, code: [46, 15.5] },
  'roll-38x25': { pad: [1.2, 1.5], shop: 7, name: 7.5, meta: 7, price: 8.5, code: [35, 12] },
  'roll-50x30': { pad: [1.5, 2], shop: 7, name: 8.5, meta: 7.5, price: 10, code: [46, 15] },
};

/** The most tags one print may hold. */
export const MAX_TAGS = 2000;

const mm = (v) => `${Math.round(v * 100) / 100}mm`;

function style(layout) {
  const t = TYPE[layout.id];
  const [pw, ph] = layout.kind === 'roll' ? [layout.w, layout.h] : layout.page;
  return `@page{size:${mm(pw)} ${mm(ph)};margin:0}
*{box-sizing:border-box}
html,body{margin:0;padding:0}
body{font-family:"Noto Sans Bengali",Arial,sans-serif;color:#000;-webkit-print-color-adjust:exact;print-color-adjust:exact}
.page{position:relative;width:${mm(pw)};height:${mm(ph)};overflow:hidden;break-after:page;page-break-after:always}
.page:last-child{break-after:auto;page-break-after:auto}
.tag{position:absolute;width:${mm(layout.w)};height:${mm(layout.h)};padding:${mm(t.pad[0])} ${mm(t.pad[1])};overflow:hidden;display:flex;flex-direction:column;align-items:stretch;line-height:1.2}
.shop,.name,.meta span{white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.shop{font-size:${t.shop}pt;text-align:center}
.name{font-size:${t.name}pt;font-weight:700;text-align:center}
.meta{display:flex;justify-content:space-between;align-items:baseline;gap:1mm;font-size:${t.meta}pt}
.meta b{font-size:${t.price}pt;white-space:nowrap}
.code{display:block;margin:auto auto 0}
@media screen{body{background:#ddd}.page{background:#fff;margin:0 auto 4mm;box-shadow:0 0 2mm #888}.tag{outline:0.2mm dashed #ccc}}`;
}

/**
 * The labels to print from `rows` ([{ product, count }]), in order, each product `count` times
 * (a count is a whole number, 0 or more).
 */
export function expandTags(rows) {
  const out = [];
  for (const { product, count } of rows) for (let i = 0; i < count; i++) out.push(product);
  return out;
}

/**
 * The whole tags document as markup text: `products` (one entry per label, in order) on `layout`
 * (layouts.js) with the settings `set`; `skip` labels of the first sheet left blank (a sheet
 * partly used before). A product whose barcode cannot be printed gets a tag without one.
 */
export function tagsHTML(products, layout, set, { skip = 0 } = {}) {
  const t = TYPE[layout.id];
  const first = layout.kind === 'sheet' ? Math.max(0, Math.min(Math.floor(skip) || 0, layout.cols * layout.rows - 1)) : 0;
  // One drawing per barcode, used by every tag that carries it.
  const symbols = new Map();
  const defs = [];
  const symbolFor = (barcode) => {
    const key = String(barcode ?? '');
    if (!symbols.has(key)) {
      const d = barcodeDrawing(key, t.code[0], t.code[1]);
      if (d) {
        const id = `c${symbols.size}`;
        defs.push(`<symbol id="${id}" viewBox="${d.viewBox}">${d.body}</symbol>`);
        symbols.set(key, { ...d, id });
      } else symbols.set(key, null);
    }
    return symbols.get(key);
  };
  const pages = [];
  products.forEach((p, n) => {
    const box = labelBox(layout, n + first);
    if (!pages[box.page]) pages[box.page] = [];
    const sym = symbolFor(p.barcode);
    const code = sym
      ? `<svg class="code" viewBox="${sym.viewBox}" style="width:${mm(sym.width)};height:${mm(sym.height)}" role="img" aria-label="${esc(sym.text)}" data-code="${esc(sym.text)}"><use href="#${sym.id}"/></svg>`
      : '';
    const sc = [p.size ? `সাইজ ${esc(p.size)}` : '', esc(p.color)].filter(Boolean).join(' · ');
    pages[box.page].push(`<div class="tag" style="left:${mm(box.x)};top:${mm(box.y)}">`
      + `<div class="shop">${esc(set.businessName)}</div>`
      + `<div class="name">${esc(p.name)}</div>`
      + `<div class="meta"><span>${sc}</span><b>${money(p.salePrice)}</b></div>${code}</div>`);
  });
  const body = pages.map((labels) => `<div class="page">${(labels || []).join('')}</div>`).join('\n');
  return `<!doctype html><html><head><meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">
<title>ট্যাগ · ${esc(layout.label)}</title><style>${style(layout)}</style></head><body class="tags-${layout.id}">
<svg width="0" height="0" style="position:absolute" aria-hidden="true"><defs>${defs.join('')}</defs></svg>
${body}
</body></html>`;
}

export const PRINT_DELAY_MS = 350;
const FEATURES = { sheet: 'width=860,height=900', roll: 'width=420,height=520' };

/**
 * Opens the tags in a new window and prints them once they have loaded. Returns false when the
 * browser gave no window (pop-ups blocked).
 */
export function printTags(products, layout, set, options) {
  const w = window.open('', '_blank', FEATURES[layout.kind]);
  if (!w) return false;
  w.document.write(tagsHTML(products, layout, set, options));
  w.document.close();
  const later = () => setTimeout(() => { try { w.print(); } catch { /* window closed meanwhile */ } }, PRINT_DELAY_MS);
  if (w.document.readyState === 'complete') later();
  else w.addEventListener('load', later, { once: true });
  return true;
}
