// Contrast of text against what lies behind it, worked out from the computed styles (WCAG 2
// relative luminance). Every element that shows text of its own (a text node, or ::before /
// ::after content) is measured against the stack of backgrounds under it: colours with alpha
// are laid over what lies beneath, and a gradient counts with each of its colours, so the
// figure is the worst case over the gradient. Disabled controls are left out, as WCAG does.

// Runs in the page: [{ el, text, fg, bg, ratio, size }] of every text below `min` (all when min
// is Infinity), for the visible elements under the root selectors.
function measure({ roots, min }) {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c);
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => {
    const a = top.a + under.a * (1 - top.a);
    if (a === 0) return { r: 0, g: 0, b: 0, a: 0 };
    const mix = (k) => (top[k] * top.a + under[k] * under.a * (1 - top.a)) / a;
    return { r: mix('r'), g: mix('g'), b: mix('b'), a };
  };
  const lum = ({ r, g, b }) => {
    const f = (v) => { const s = v / 255; return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (x, y) => { const a = lum(x); const b = lum(y); return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05); };
  const colorsOf = (image) => (image && image !== 'none' ? (image.match(/rgba?\([^)]+\)/g) || []).map(parse) : []);
  // The layers behind el, from el outwards: each a list of possible colours.
  const layers = (el) => {
    const out = [];
    for (let n = el; n; n = n.parentElement) {
      const cs = getComputedStyle(n);
      const choices = [];
      const grad = colorsOf(cs.backgroundImage);
      const color = parse(cs.backgroundColor);
      if (grad.length) for (const g of grad) choices.push(color && color.a ? over(g, color) : g);
      else if (color && color.a) choices.push(color);
      if (choices.length) out.push(choices);
      if (!grad.length && color && color.a === 1) break;
    }
    return out;
  };
  // Every colour the backdrop may take, composed from the outermost layer inwards.
  const backdrops = (el) => {
    let cur = [{ r: 255, g: 255, b: 255, a: 1 }];
    const ls = layers(el).reverse();
    // The outermost layer sits on the canvas: an opaque one replaces the white.
    for (const choices of ls) {
      const next = [];
      for (const c of choices) for (const u of cur) next.push(over(c, u));
      cur = next.slice(0, 64);
    }
    return cur;
  };
  const visible = (el) => {
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height) return false;
    const cs = getComputedStyle(el);
    return cs.visibility !== 'hidden' && Number(cs.opacity) > 0;
  };
  const label = (el) => `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ''}${el.className && typeof el.className === 'string' ? `.${el.className.trim().replace(/\s+/g, '.')}` : ''}`;
  const found = [];
  const seen = new Set();
  for (const root of roots) {
    for (const el of document.querySelectorAll(`${root}, ${root} *`)) {
      if (seen.has(el)) continue;
      seen.add(el);
      if (el.closest('.hidden, [hidden]') || el.disabled || !visible(el)) continue;
      if (['SCRIPT', 'STYLE', 'OPTION', 'IMG'].includes(el.tagName)) continue;
      const texts = [];
      const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join(' ').trim();
      if (own) texts.push([own, getComputedStyle(el)]);
      if ((el.tagName === 'INPUT' && !['checkbox', 'radio', 'file', 'hidden'].includes(el.type) && el.value) || (el.tagName === 'SELECT' && el.value)) {
        texts.push([el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent || '' : el.value, getComputedStyle(el)]);
      }
      for (const pseudo of ['::before', '::after']) {
        const ps = getComputedStyle(el, pseudo);
        if (ps.content && ps.content !== 'none' && ps.content !== 'normal' && ps.display !== 'none') {
          const content = ps.content.startsWith('attr(') ? '' : ps.content.replace(/^"|"$/g, '');
          const shown = ps.content === 'attr(data-label)' ? (el.getAttribute('data-label') || '') : content;
          if (shown.trim()) texts.push([shown, ps]);
        }
      }
      if (!texts.length) continue;
      const bgs = backdrops(el);
      for (const [text, cs] of texts) {
        const fgRaw = parse(cs.color);
        if (!fgRaw || fgRaw.a === 0) continue;
        let worst = Infinity;
        let worstBg = null;
        for (const bg of bgs) {
          const fg = over(fgRaw, bg);
          const r = ratio(fg, bg);
          if (r < worst) { worst = r; worstBg = bg; }
        }
        if (worst < min) {
          const c = (x) => `rgb(${Math.round(x.r)},${Math.round(x.g)},${Math.round(x.b)})`;
          found.push({ el: label(el), text: text.slice(0, 40), fg: cs.color, bg: c(worstBg), ratio: Math.round(worst * 100) / 100, size: cs.fontSize });
        }
      }
    }
  }
  return found;
}

/** The texts under the root selectors (default the frame, the gate and the modal) whose contrast is below min. */
export function lowContrast(page, { roots = ['.window', '#authGate', '#modal', '#shade'], min = 4.5 } = {}) {
  return page.evaluate(measure, { roots, min });
}
