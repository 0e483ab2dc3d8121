// The label stocks a tag is printed on (settings.tagLayout): A4 sticker sheets and single-label
// rolls. Sizes in millimetres; a sheet's labels fill the page edge to edge, as such sheets come.

export const TAG_LAYOUTS = [
  { id: 'a4-3x8', label: 'A4 স্টিকার শিট ৩ × ৮ (৭০ × ৩৭ মিমি)', kind: 'sheet', page: [210, 297], cols: 3, rows: 8, w: 70, h: 37 },
  { id: 'a4-4x10', label: 'A4 স্টিকার শিট ৪ × ১০ (৫২.৫ × ২৯.৭ মিমি)', kind: 'sheet', page: [210, 297], cols: 4, rows: 10, w: 52.5, h: 29.7 },
  { id: 'roll-38x25', label: 'লেবেল রোল ৩৮ × ২৫ মিমি', kind: 'roll', w: 38, h: 25 },
  { id: 'roll-50x30', label: 'লেবেল রোল ৫০ × ৩০ মিমি', kind: 'roll', w: 50, h: 30 },
];

export const DEFAULT_TAG_LAYOUT = 'a4-3x8';

/** The layout of that id, else the default one. */
export function tagLayout(id) {
  return TAG_LAYOUTS.find((l) => l.id === id) || TAG_LAYOUTS.find((l) => l.id === DEFAULT_TAG_LAYOUT);
}

/** The layout the settings choose (the default for none or an unknown one). */
export const tagLayoutOf = (settings) => tagLayout(settings && settings.tagLayout);

/** Where label i (from 0) of a sheet sits: its page, and its top-left corner on it in mm. */
export function labelBox(layout, i) {
  if (layout.kind === 'roll') return { page: i, x: 0, y: 0, w: layout.w, h: layout.h };
  const per = layout.cols * layout.rows;
  const [pw, ph] = layout.page;
  const left = (pw - layout.cols * layout.w) / 2;
  const top = (ph - layout.rows * layout.h) / 2;
  const k = i % per;
  return {
    page: Math.floor(i / per),
    x: left + (k % layout.cols) * layout.w,
    y: top + Math.floor(k / layout.cols) * layout.h,
    w: layout.w,
    h: layout.h,
  };
}
