// The restore's decoder, run as a worker of the page: a chunk of a backup file's records comes as
// bytes { id, bytes } and goes back as its text { id, text, utf8 }, so the page's own thread
// spends nothing on decoding while the parts of a restore are stored. Bytes that are not UTF-8
// come back decoded with U+FFFD in place of each fault (utf8 false), as the page reads them.
// A plain script without imports: it is served as an asset of its own.
const strict = new TextDecoder('utf-8', { fatal: true });
const loose = new TextDecoder();

self.onmessage = (event) => {
  const { id, bytes } = event.data || {};
  try {
    self.postMessage({ id, text: strict.decode(bytes), utf8: true });
  } catch {
    try {
      self.postMessage({ id, text: loose.decode(bytes), utf8: false });
    } catch (err) {
      self.postMessage({ id, error: String(err && err.message) });
    }
  }
};
