// Test pictures drawn with a canvas in the browser, so no binary fixture is committed.
//   installPictureMaker(page): defines window.makeTestPicture(options) -> Promise<Blob> in the page
//   makePicture(page, options) -> Buffer of the encoded file, for setInputFiles
// Options: width, height, type ('image/jpeg' or 'image/png'), quality, seed, and
//   photo: true  — a photo-like picture: coarse random detail that survives scaling down, fine
//                  grain on top (4000 x 3000 at JPEG 0.9 gives about 3 MB)
//   transparent: true — a clear background with an opaque block in the middle and a
//                  half-transparent band at the bottom
//   otherwise a plain gradient.

function pictureMaker(o) {
  const { width: w, height: h, type = 'image/png', quality = 0.9, seed = 1, photo = false, transparent = false } = o;
  let s = seed >>> 0;
  const rnd = () => ((s = (Math.imul(s, 1103515245) + 12345) >>> 0) >>> 16) / 65536;
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  const ctx = c.getContext('2d');
  const gradient = (cx, gw, gh) => {
    const g = cx.createLinearGradient(0, 0, gw, gh);
    g.addColorStop(0, '#7b241c');
    g.addColorStop(0.5, '#d4ac0d');
    g.addColorStop(1, '#1f618d');
    return g;
  };
  if (transparent) {
    ctx.fillStyle = gradient(ctx, w, h);
    ctx.fillRect(w / 4, h / 4, w / 2, h / 2);
    ctx.fillStyle = 'rgba(40, 120, 220, 0.5)';
    ctx.fillRect(0, h * 0.875, w, h / 8);
  } else if (photo) {
    const cell = 6;
    const small = document.createElement('canvas');
    small.width = Math.ceil(w / cell);
    small.height = Math.ceil(h / cell);
    const sc = small.getContext('2d');
    sc.fillStyle = gradient(sc, small.width, small.height);
    sc.fillRect(0, 0, small.width, small.height);
    const si = sc.getImageData(0, 0, small.width, small.height);
    for (let i = 0; i < si.data.length; i += 4) {
      for (let k = 0; k < 3; k++) si.data[i + k] += (rnd() - 0.5) * 48;
    }
    sc.putImageData(si, 0, 0);
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(small, 0, 0, w, h);
    const img = ctx.getImageData(0, 0, w, h);
    for (let i = 0; i < img.data.length; i += 4) {
      const n = (rnd() - 0.5) * 16;
      img.data[i] += n;
      img.data[i + 1] += n;
      img.data[i + 2] += n;
    }
    ctx.putImageData(img, 0, 0);
  } else {
    ctx.fillStyle = gradient(ctx, w, h);
    ctx.fillRect(0, 0, w, h);
  }
  return new Promise((resolve, reject) => c.toBlob((b) => (b ? resolve(b) : reject(new Error('toBlob failed'))), type, quality));
}

export async function installPictureMaker(page) {
  await page.addScriptTag({ content: `window.makeTestPicture = ${pictureMaker.toString()};` });
}

export async function makePicture(page, options) {
  const has = await page.evaluate(() => typeof window.makeTestPicture === 'function');
  if (!has) await installPictureMaker(page);
  const b64 = await page.evaluate(async (o) => {
    const blob = await window.makeTestPicture(o);
    const url = await new Promise((resolve) => {
      const r = new FileReader();
      r.onload = () => resolve(r.result);
      r.readAsDataURL(blob);
    });
    return url.slice(url.indexOf(',') + 1);
  }, options);
  return Buffer.from(b64, 'base64');
}

// Reads a picture data URL in the page: its pixel size and the alpha values at the given points.
export function inspectPicture(page, dataURL, points = []) {
  return page.evaluate(async ([url, pts]) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const alpha = pts.map(([fx, fy]) => ctx.getImageData(Math.floor(fx * (c.width - 1)), Math.floor(fy * (c.height - 1)), 1, 1).data[3]);
    return { width: c.width, height: c.height, alpha };
  }, [dataURL, points]);
}
