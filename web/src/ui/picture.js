// Product photos and the shop logo are stored inside the state document as data URLs, and the
// desktop host accepts a saved document of at most 25 MiB. A phone photo read as it is would take
// about 4 MB of it, so a chosen picture that is larger than needed is scaled down and re-encoded
// in the browser before it is stored. The result is still a data URL in the same field, so the
// document format and every reader of it stay as they are.

import { fileToDataURL } from './edit.js';

/** The message of every picture that cannot be decoded (shown to the user as it is). */
export const PICTURE_ERROR = 'ছবিটি খোলা যায়নি: ফাইলটি কোনো ছবি নয় বা নষ্ট। অন্য একটি ছবি বেছে নিন।';

/** Limits used by the product form and the settings page. */
export const PHOTO_LIMITS = { maxSide: 1024, maxBytes: 200 * 1024 };
export const LOGO_LIMITS = { maxSide: 512, maxBytes: 200 * 1024 };

export const ENCODE_QUALITY = 0.82;
// When the first encoding is over the budget: lower qualities first, then smaller sizes.
const QUALITY_STEPS = [ENCODE_QUALITY, 0.7, 0.55];
const SHRINK_STEP = 0.75;

/**
 * The size of a picture of w x h scaled (never enlarged) so that its longer side is at most
 * maxSide, keeping the aspect ratio; each side is at least 1 pixel.
 */
export function fitWithin(w, h, maxSide) {
  const scale = Math.min(1, maxSide / Math.max(w, h));
  return {
    width: Math.max(1, Math.round(w * scale)),
    height: Math.max(1, Math.round(h * scale)),
  };
}

/** Length of the Base64 data URL of `size` bytes of media type `type`. */
export function dataURLLength(type, size) {
  return `data:${type};base64,`.length + 4 * Math.ceil(size / 3);
}

/**
 * Finds the first encoding whose data URL is at most maxBytes long: the full size at the
 * qualities of QUALITY_STEPS, then ever smaller sizes. `encode(width, height, quality)` yields a
 * Blob; a lossless result (PNG) is not tried again at a lower quality. Always ends: a 1 x 1
 * picture is the last size tried, and it is returned even if it is still over the budget.
 */
export async function encodeWithin(encode, width, height, maxBytes) {
  for (let w = width, h = height; ; ) {
    let blob;
    for (const q of QUALITY_STEPS) {
      blob = await encode(w, h, q);
      if (dataURLLength(blob.type, blob.size) <= maxBytes) return blob;
      if (blob.type === 'image/png') break;
    }
    if (w === 1 && h === 1) return blob;
    w = Math.max(1, Math.floor(w * SHRINK_STEP));
    h = Math.max(1, Math.floor(h * SHRINK_STEP));
  }
}

function pictureError(cause) {
  const err = new Error(PICTURE_ERROR);
  err.cause = cause;
  return err;
}

// Decodes a file into something a canvas can draw. createImageBitmap covers the raster formats
// and turns a phone photo upright by its EXIF orientation (the re-encoded picture carries no EXIF,
// so it must be drawn upright); an <img> covers SVG, which createImageBitmap does not.
async function decode(file) {
  if (typeof createImageBitmap === 'function') {
    try {
      const bitmap = await createImageBitmap(file, { imageOrientation: 'from-image' });
      return { source: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
    } catch { /* try the image element */ }
  }
  if (typeof Image !== 'function' || typeof URL?.createObjectURL !== 'function') {
    throw pictureError(new Error('no image decoder'));
  }
  const url = URL.createObjectURL(file);
  try {
    const img = new Image();
    img.src = url;
    await img.decode();
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, close: () => URL.revokeObjectURL(url) };
  } catch (e) {
    URL.revokeObjectURL(url);
    throw pictureError(e);
  }
}

function makeCanvas(width, height) {
  if (typeof document !== 'undefined') {
    const c = document.createElement('canvas');
    c.width = width;
    c.height = height;
    return c;
  }
  return new OffscreenCanvas(width, height);
}

function canvasBlob(canvas, type, quality) {
  if (typeof canvas.convertToBlob === 'function') return canvas.convertToBlob({ type, quality });
  return new Promise((resolve, reject) => {
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('canvas encoding failed'))), type, quality);
  });
}

function draw(picture, width, height) {
  const canvas = makeCanvas(width, height);
  const ctx = canvas.getContext('2d');
  ctx.imageSmoothingEnabled = true;
  ctx.imageSmoothingQuality = 'high';
  ctx.drawImage(picture.source, 0, 0, width, height);
  return { canvas, ctx };
}

function hasTransparency(ctx, width, height) {
  const data = ctx.getImageData(0, 0, width, height).data;
  for (let i = 3; i < data.length; i += 4) if (data[i] !== 255) return true;
  return false;
}

// WebP where the browser really encodes it (it returns PNG where it cannot); otherwise JPEG for
// an opaque picture and PNG for one with transparency, which JPEG would turn black.
async function encodeScaled(canvas, quality, alpha) {
  const webp = await canvasBlob(canvas, 'image/webp', quality);
  if (webp.type === 'image/webp') return webp;
  return alpha ? canvasBlob(canvas, 'image/png') : canvasBlob(canvas, 'image/jpeg', quality);
}

/**
 * Reads a chosen picture file into a data URL for the state document. A picture whose longer
 * side is at most maxSide and whose file is at most maxBytes is returned exactly as the file
 * reader reads it (fileToDataURL). A larger one is scaled to fit within maxSide, re-encoded
 * (WebP at about 0.82 quality, else JPEG, or PNG where there is transparency), and made smaller
 * still until its data URL is at most maxBytes long. A file that is not a decodable picture
 * rejects with an Error whose message is PICTURE_ERROR.
 */
export async function pictureToDataURL(file, { maxSide, maxBytes } = PHOTO_LIMITS) {
  const picture = await decode(file);
  try {
    if (!(picture.width > 0 && picture.height > 0)) throw pictureError(new Error('picture has no size'));
    if (Math.max(picture.width, picture.height) <= maxSide && file.size <= maxBytes) {
      return await fileToDataURL(file);
    }
    const { width, height } = fitWithin(picture.width, picture.height, maxSide);
    let drawn = draw(picture, width, height);
    const alpha = hasTransparency(drawn.ctx, width, height);
    const encode = (w, h, q) => {
      if (drawn.canvas.width !== w || drawn.canvas.height !== h) drawn = draw(picture, w, h);
      return encodeScaled(drawn.canvas, q, alpha);
    };
    const blob = await encodeWithin(encode, width, height, maxBytes);
    return await fileToDataURL(blob);
  } finally {
    picture.close();
  }
}
