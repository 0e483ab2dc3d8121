// Desktop adapter: the shop lives in the host's database, reached over HTTP on the page's own
// origin. A save sends one batch of changed records (POST /api/changes) made on the revision
// the page last saw; a whole replacement goes as one document (POST /api/state) when small, or
// as staged restore parts of a few MB each; pictures are stored once each beside the records.
import { ARRAYS } from '../state.js';

/** The largest request body the host accepts. */
export const HOST_BODY_LIMIT = 26214400;
/** The largest whole document sent in one request; a larger one goes as staged restore parts. */
export const PART_BYTES = 4 * 1048576;
/** The most UTF-8 a restore part may carry (its records are counted as 3 bytes a character). */
export const RESTORE_PART_BYTES = 12 * 1048576;
/** Picture types the host's picture store takes; a picture of another type stays inline. */
export const PICTURE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
export const PICTURE_PREFIX = '/api/pictures/';
/** Pictures sent to the host at the same time. */
export const UPLOADS_AT_ONCE = 4;

/** Failure of a request that the host answered with a status outside 200-299. */
export class ServiceError extends Error {
  constructor(status, detail = '') {
    super(`Local app service error ${status}`);
    this.name = 'ServiceError';
    this.status = status;
    // The host's plain-text reason (its first line), shown beside the status.
    this.detail = String(detail || '').split('\n')[0].slice(0, 200);
  }
}

/** A body over the host's limit; it is not sent at all. */
export class TooLargeError extends Error {
  constructor(bytes) {
    super(`Local app service error 400: request of ${bytes} bytes is over the limit of ${HOST_BODY_LIMIT}`);
    this.name = 'TooLargeError';
    this.status = 400;
    this.bytes = bytes;
  }
}

/**
 * The host refused a batch made on an older revision (409): `conflicts` holds the current
 * record ({ list, id, record|null }) or member ({ member, value }) of every change it refused,
 * `reload` is true when the whole shop was replaced since, `revision` is the current revision.
 */
export class ConflictError extends Error {
  constructor(reply) {
    super('Local app service error 409');
    this.name = 'ConflictError';
    this.status = 409;
    this.revision = Number(reply && reply.revision) || 0;
    this.conflicts = Array.isArray(reply && reply.conflicts) ? reply.conflicts : [];
    this.reload = !!(reply && reply.reload);
  }
}

const parse = (text) => {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
};

/** The header in which the host tells the shop's revision after a request. */
export const REVISION_HEADER = 'X-Shop-Revision';

/** The shop's revision that a reply's head tells, or null when it tells none. */
export function headerRevision(res) {
  const value = res && res.headers ? res.headers.get(REVISION_HEADER) : null;
  return value !== null && /^\d+$/.test(value) ? Number(value) : null;
}

// The fetch of api(), yielding { reply, revision } (the revision of the reply's head, or null).
async function request(path, options) {
  const res = await fetch(path, { cache: 'no-store', ...options });
  if (res.status === 409) {
    const reply = parse(await res.text().catch(() => ''));
    throw new ConflictError(reply);
  }
  if (!res.ok) throw new ServiceError(res.status, await res.text().catch(() => ''));
  return { reply: parse(await res.text()), revision: headerRevision(res) };
}

/**
 * Fetches path with cache "no-store" (options applied over it). A status outside 200-299 fails
 * with "Local app service error <status>" (a 409 with the host's conflict reply as a
 * ConflictError); otherwise the body text parsed as JSON, or the text itself when it is not JSON.
 */
export async function api(path, options = {}) {
  return (await request(path, options)).reply;
}

/** UTF-8 length of a text, without building its bytes. */
export function utf8Length(text) {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length
      && text.charCodeAt(i + 1) >= 0xdc00 && text.charCodeAt(i + 1) <= 0xdfff) { n += 4; i++; }
    else n += 3;
  }
  return n;
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };

async function postJSON(path, body, headers = {}) {
  const bytes = typeof body === 'string' ? utf8Length(body) : body.size;
  if (bytes > HOST_BODY_LIMIT) throw new TooLargeError(bytes);
  try {
    const { reply, revision } = await request(path, { method: 'POST', headers: { ...JSON_HEADERS, ...headers }, body });
    return { reply, bytes, revision: revision ?? (Number(reply && reply.revision) || 0) };
  } catch (err) {
    if (err && typeof err === 'object' && err.bytes === undefined) err.bytes = bytes;
    throw err;
  }
}

// ---- pictures ------------------------------------------------------------------------------------

/** The media type and bytes of a data URL, or null when it is not one. */
export function dataURLBytes(url) {
  const m = /^data:([^;,]*)((?:;[^;,]*)*),/i.exec(url);
  if (!m) return null;
  const type = m[1].toLowerCase();
  const data = url.slice(m[0].length);
  let bytes;
  if (/;base64/i.test(m[2])) {
    const text = data.replace(/\s+/g, '');
    // Decoded natively where the engine can; the loop is for engines without it.
    if (typeof Uint8Array.fromBase64 === 'function') return { type, bytes: Uint8Array.fromBase64(text) };
    const bin = atob(text);
    bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  } else {
    bytes = new TextEncoder().encode(decodeURIComponent(data));
  }
  return { type, bytes };
}

/** A data URL of bytes of the media type. */
export function bytesToDataURL(type, bytes) {
  const view = new Uint8Array(bytes);
  let bin = '';
  for (let i = 0; i < view.length; i += 0x8000) bin += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(bin)}`;
}

// Data URL -> address of the stored picture, for this page's life: the same photo on six
// variants is sent once.
const uploaded = new Map();

/**
 * Stores the picture of a data URL in the host's picture store and yields its address; yields
 * null for a picture the store does not take (another type, an unreadable data URL), which then
 * stays inline. Fails when the host cannot be reached or cannot store it.
 */
export async function uploadPicture(url) {
  if (uploaded.has(url)) return uploaded.get(url);
  let pic;
  try {
    pic = dataURLBytes(url);
  } catch {
    return null;
  }
  if (!pic || !PICTURE_TYPES.includes(pic.type)) return null;
  let reply;
  try {
    // As a Blob, like the restore parts: a byte-array body costs the page far more in fetch.
    reply = await api('/api/pictures', { method: 'POST', headers: { 'Content-Type': pic.type }, body: new Blob([pic.bytes], { type: pic.type }) });
  } catch (err) {
    if (err && err.status === 415) return null;
    throw err;
  }
  const address = reply && typeof reply.url === 'string' ? reply.url : null;
  if (address) uploaded.set(url, address);
  return address;
}

const isDataURL = (v) => typeof v === 'string' && v.startsWith('data:');

/**
 * Moves every inline picture of the given records (`photo`) and settings (`logo`) into the
 * picture store; each record keeps the returned address in place of its data URL.
 */
export async function storePictures(records, settings) {
  const urls = new Set();
  for (const r of records) if (r && isDataURL(r.photo)) urls.add(r.photo);
  if (settings && isDataURL(settings.logo)) urls.add(settings.logo);
  if (!urls.size) return;
  // A few at a time: each is a durable write of its own, so a restore of hundreds of photos
  // waits on the disk far less than one after another.
  const queue = [...urls];
  const addresses = new Map();
  const worker = async () => {
    while (queue.length) {
      const url = queue.shift();
      addresses.set(url, await uploadPicture(url));
    }
  };
  await Promise.all(Array.from({ length: Math.min(UPLOADS_AT_ONCE, queue.length) }, worker));
  for (const r of records) if (r && addresses.get(r.photo)) r.photo = addresses.get(r.photo);
  if (settings && addresses.get(settings.logo)) settings.logo = addresses.get(settings.logo);
}

/** The data URL of a stored picture's address (for the backup file). */
export async function pictureDataURL(address) {
  const res = await fetch(address, { cache: 'force-cache' });
  if (!res.ok) throw new ServiceError(res.status);
  const type = (res.headers.get('Content-Type') || 'application/octet-stream').split(';')[0].trim();
  return bytesToDataURL(type, await res.arrayBuffer());
}

// ---- whole documents -------------------------------------------------------------------------------

/**
 * The restore parts of a document, built one at a time as they are asked for (a generator): the
 * members first (in part 0), then the records in list order, each part `{"restore", "part",
 * "final", "members", "put"}` as JSON text. A part gathers records up to `partBytes` of UTF-8 at
 * most, counted as three bytes a character (JSON text is at most that), so no part can pass the
 * host's limit for the characters' sake and no character is counted one by one. Each part yields
 * `{ body, records }`: its text and the number of records sent once it is stored.
 */
export function* restoreParts(doc, token, partBytes = RESTORE_PART_BYTES, { last = true } = {}) {
  const members = {};
  const lists = [];
  for (const [key, value] of Object.entries(doc)) {
    if (ARRAYS.includes(key) && Array.isArray(value) && value.length) lists.push(key);
    else members[key] = value;
  }
  const budget = Math.max(1, Math.floor(partBytes / 3));
  const head = `{"restore":${JSON.stringify(token)},"part":`;
  let k = 0;
  let items = [];
  let chars = 0;
  let records = 0;
  const part = (final) => {
    // "members" ahead of "put" (empty after part 0): the host finds it without a walk over the records.
    const body = `${head}${k},"at":${records - items.length},"final":${final},"members":${k === 0 ? JSON.stringify(members) : '{}'},"put":[${items.join(',')}]}`;
    k += 1;
    items = [];
    chars = 0;
    return { body, records, next: k };
  };
  for (const list of lists) {
    const prefix = `{"list":${JSON.stringify(list)},"record":`;
    for (const record of doc[list]) {
      const text = `${prefix}${JSON.stringify(record)}}`;
      if (items.length && chars + text.length > budget) yield part(false);
      items.push(text);
      chars += text.length + 1;
      records += 1;
    }
  }
  yield part(last);
}

/**
 * The parts of a restore read from a backup file's bytes (its layout by `scanBackup`): first the
 * parts of `head` (restoreParts: the members, and the lists parsed whole, such as the products
 * with their pictures moved out), then each chunk of the record lists `lists` ([{ name, list }])
 * sent as the file holds it (`"list"`, `"records"`: the host keeps each record without its white
 * space). Each chunk is handed to `parse(list, chunk, text)` (its text decoded, by `texts`,
 * ahead of its turn) before its part is built, so the page reads a chunk while the part before it
 * is on the wire. A chunk that is not
 * UTF-8 goes as puts of what the page read of it (the host takes only UTF-8 names). With `file`
 * (the Blob the bytes were read from), a chunk's records go as a slice of it: the browser sends
 * them from the file, and the page copies none of them into a part. Yields { blob, records } as
 * restoreParts' parts do, the last one final.
 */
export async function* restoreFileParts(bytes, head, lists, token, parse, file = null, texts = chunkTexts(bytes)) {
  const chunks = lists.flatMap(({ name, list }) => list.chunks.map((chunk) => ({ name, chunk })));
  const rest = { ...head };
  for (const { name } of lists) delete rest[name];
  let k = 0;
  let records = 0;
  for (const part of restoreParts(rest, token, RESTORE_PART_BYTES, { last: !chunks.length })) {
    k = part.next;
    records = part.records;
    yield { blob: jsonBlob([part.body]), records };
  }
  try {
    for (let c = 0; c < chunks.length; c++) {
      const { name, chunk } = chunks[c];
      for (let a = c; a < Math.min(chunks.length, c + 1 + DECODED_AHEAD); a++) texts.ask(chunks[a].chunk);
      // Bytes that are not UTF-8: what the page reads (U+FFFD in their place) is what is stored.
      const { text, utf8 } = await texts.take(chunk);
      const read = parse(name, chunk, text);
      const head = `{"restore":${JSON.stringify(token)},"part":${k + c},"at":${records},"final":${c === chunks.length - 1},"members":{},`;
      records += utf8 ? chunk.objects : read.length;
      const blob = !utf8
        ? jsonBlob([head, `"put":[${read.map((record) => JSON.stringify({ list: name, record })).join(',')}]}`])
        : jsonBlob([head, `"list":${JSON.stringify(name)},"records":[`, file ? file.slice(chunk.start, chunk.end) : bytes.subarray(chunk.start, chunk.end), ']}']);
      yield { blob, records };
    }
  } finally {
    texts.close();
  }
}

/** Restore parts on the wire at a time (after the first). */
export const PARTS_IN_FLIGHT = 2;
/** Chunks decoded ahead of the one whose part is being built. */
const DECODED_AHEAD = 2;
/** The restore's decoder, a worker script of the bundle. */
export const DECODE_WORKER = 'decode-worker.js';

// A chunk's bytes as text: { text, utf8 } (utf8 false: bytes that are not UTF-8, decoded with
// U+FFFD in place of each fault).
function decodeHere(raw) {
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(raw), utf8: true };
  } catch {
    return { text: new TextDecoder().decode(raw), utf8: false };
  }
}

/**
 * The texts of a file's chunks (`{ start, end }` byte ranges of `bytes`): `ask(chunk)` starts
 * decoding one, `take(chunk)` yields its { text, utf8 }, `close()` ends the work. Where the page
 * can run the decoder as a worker (`makeWorker()`), the chunks are decoded there, each a copy of
 * its bytes handed over, so the page's thread parses one chunk while the next is decoded; where it
 * cannot, or the worker fails, a chunk is decoded when it is taken.
 */
export function chunkTexts(bytes, makeWorker = defaultWorker) {
  const asked = new Map(); // chunk -> Promise of { text, utf8 }
  const waiting = new Map(); // id -> { chunk, resolve }
  let worker = null;
  let failed = false;
  let ids = 0;
  const fallBack = () => {
    failed = true;
    if (worker) worker.terminate();
    worker = null;
    for (const { chunk, resolve } of waiting.values()) resolve(decodeHere(bytes.subarray(chunk.start, chunk.end)));
    waiting.clear();
  };
  try {
    worker = makeWorker();
  } catch {
    worker = null;
  }
  if (worker) {
    worker.onmessage = (event) => {
      const { id, text, utf8, error } = event.data || {};
      const w = waiting.get(id);
      if (!w) return;
      waiting.delete(id);
      if (error !== undefined || typeof text !== 'string') w.resolve(decodeHere(bytes.subarray(w.chunk.start, w.chunk.end)));
      else w.resolve({ text, utf8: !!utf8 });
    };
    worker.onerror = (event) => {
      if (event && typeof event.preventDefault === 'function') event.preventDefault();
      fallBack();
    };
  }
  return {
    ask(chunk) {
      if (asked.has(chunk) || !worker || failed) return;
      asked.set(chunk, new Promise((resolve) => {
        const id = ++ids;
        waiting.set(id, { chunk, resolve });
        const copy = bytes.slice(chunk.start, chunk.end);
        try {
          worker.postMessage({ id, bytes: copy }, [copy.buffer]);
        } catch {
          fallBack();
        }
      }));
    },
    take(chunk) {
      const got = asked.get(chunk);
      asked.delete(chunk);
      return got || decodeHere(bytes.subarray(chunk.start, chunk.end));
    },
    close() {
      if (worker) worker.terminate();
      worker = null;
      asked.clear();
    },
  };
}

function defaultWorker() {
  return typeof Worker === 'function' ? new Worker(DECODE_WORKER) : null;
}

const jsonBlob = (pieces) => new Blob(pieces, { type: 'application/json' });

/** The number of records a document's restore parts carry. */
function recordCount(doc) {
  let n = 0;
  for (const [key, value] of Object.entries(doc)) if (ARRAYS.includes(key) && Array.isArray(value)) n += value.length;
  return n;
}

function newToken() {
  return `R-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

// Puts a phase of a restore on the page's performance timeline, as restore:<name> (read by the
// restore benchmark): from `start` to now, or `duration` ms of work done in pieces.
export function measureSpan(name, duration, start = performance.now() - duration) {
  try {
    performance.measure(`restore:${name}`, { start, duration });
  } catch {
    // An engine without measures only loses the figure.
  }
}

// Posts the restore parts in order: the first alone (it opens the stage), then two on the wire
// at a time, so one part's body arrives while the one before it is staged; the next part is
// built meanwhile (a pipeline). Each part says where its records go (`"at"`), so the host stages
// one that overtakes the part before it, and the part that completes the set replaces the shop.
// A failed part fails the restore once the parts on the wire have been answered. Each goes as a Blob: encoded to UTF-8 once, natively, and handed to the network as it
// is (measured in Chromium: a text or byte-array body of a few MB costs the page seconds in
// fetch, a Blob milliseconds). `parts` yields { blob, records } (records: how many are stored
// once that part is).
async function sendParts(parts, total, onProgress, inFlight = PARTS_IN_FLIGHT) {
  let revision = 0;
  let bytes = 0;
  let building = 0;
  const wire = [];
  const build = async () => {
    const t = performance.now();
    const { value, done } = await parts.next();
    building += performance.now() - t;
    return done ? null : value;
  };
  try {
    for (let part = await build(), first = true; part; first = false) {
      const sending = postJSON('/api/changes', part.blob);
      sending.catch(() => {}); // awaited below, once the next part is built
      wire.push({ sending, records: part.records });
      const next = await build();
      while (wire.length && (wire.length >= (first ? 1 : inFlight) || !next)) {
        const answered = wire.shift();
        const sent = await answered.sending;
        revision = Math.max(revision, sent.revision);
        bytes += sent.bytes;
        if (onProgress) onProgress(0.1 + (0.9 * answered.records) / Math.max(1, total));
      }
      part = next;
    }
  } catch (err) {
    await Promise.allSettled(wire.map((w) => w.sending));
    throw err;
  } finally {
    await parts.return(); // a failed part ends the building (and its decoder)
  }
  measureSpan('build parts', building);
  return { revision, bytes };
}

// The restore parts of a document, each as a Blob.
function* documentParts(doc) {
  for (const part of restoreParts(doc, newToken())) yield { blob: jsonBlob([part.body]), records: part.records };
}

function photoRecords(doc) {
  return Array.isArray(doc.products) ? doc.products : [];
}

// GET /api/figures as { revision, at, rows }; fails when the host cannot answer it.
async function readFigures() {
  const f = await api('/api/figures');
  if (!f || typeof f !== 'object' || !Array.isArray(f.figures)) throw new ServiceError(500, 'figures unreadable');
  return { revision: Number(f.revision), at: Number(f.at), rows: f.figures };
}

export const hostAdapter = {
  label: 'PC Local Database',
  desktop: true,

  /**
   * The stored document (null when none; a text that is not JSON comes back as the text), its
   * revision and the kept figures ({ at: the revision they are complete at, or null; rows });
   * onRevision(revision) is called (and awaited) once the reply's head is in, before its body is
   * read. With `since` (YYYY-MM-DD) and `dated` (list names), the figures are read first and, when
   * they are complete, the lists of `dated` only from that day: `since` in the answer says the
   * host filtered them (null: the document is whole).
   */
  async read({ onRevision, since = null, dated = null } = {}) {
    let figures;
    let path = '/api/state';
    if (since && Array.isArray(dated) && dated.length) {
      const f = await readFigures().catch(() => null);
      figures = Promise.resolve(f && { at: f.at === f.revision ? f.at : null, rows: f.rows });
      if (f && f.at === f.revision) path += `?since=${encodeURIComponent(since)}&dated=${dated.map(encodeURIComponent).join(',')}`;
    } else {
      // The kept figures are asked beside the document and read while its body arrives.
      figures = readFigures().then(
        (f) => ({ at: f.at === f.revision ? f.at : null, rows: f.rows }),
        () => null,
      );
    }
    const res = await fetch(path, { cache: 'no-store' });
    if (!res.ok) throw new ServiceError(res.status);
    const revision = headerRevision(res) ?? 0;
    const from = res.headers.get('X-Shop-Since');
    if (onRevision) {
      try {
        await onRevision(revision);
      } catch {
        // What is drawn early never stops the shop from loading.
      }
    }
    // The bytes whole, then one decode: measured faster in Chromium than text() on a shop of years.
    const doc = parse(new TextDecoder().decode(await res.arrayBuffer()));
    return { doc, revision, figures: await figures, since: from && from === since ? from : null };
  },

  /** The kept figures: { revision, at (the revision they are complete at), rows: [[key, value]] }. */
  figures: () => readFigures(),

  /** Sends one batch { base, put, remove, members } (pictures moved out first); yields { revision, bytes }. */
  async write(batch) {
    await storePictures(batch.put.map((p) => p.record), batch.members && batch.members.settings);
    const { revision, bytes } = await postJSON('/api/changes', JSON.stringify(batch));
    return { revision, bytes };
  },

  /**
   * Replaces the whole shop with doc: one POST /api/state made on `base` when it is small, else
   * (and always for a restore) staged restore parts. Pictures are moved out first.
   */
  async replace(doc, base, { restore = false, onProgress = null } = {}) {
    const t = performance.now();
    await storePictures(photoRecords(doc), doc.settings);
    if (restore) measureSpan('pictures', performance.now() - t, t);
    if (onProgress) onProgress(0.1);
    if (!restore) {
      const body = JSON.stringify(doc);
      if (body.length <= PART_BYTES) {
        const { revision, bytes } = await postJSON('/api/state', body, { 'X-Shop-Base': String(base) });
        return { revision, bytes };
      }
    }
    return sendParts(documentParts(doc), recordCount(doc), onProgress);
  },

  /**
   * Restores a backup file read as `bytes` (laid out by `scanBackup`): `head` holds its members and
   * the lists parsed whole (pictures are moved out first), `lists` ([{ name, list }]) the record
   * lists sent as the file holds them (slices of `file`, the chosen file, when given), each chunk
   * handed to `parse(list, chunk, text)` on the way. Yields { revision, bytes } once the part
   * that completes the restore is stored.
   */
  async restoreFile(bytes, head, lists, parse, { onProgress = null, file = null } = {}) {
    // The first chunks are decoded while the pictures go to the host.
    const texts = chunkTexts(bytes);
    for (const chunk of lists.flatMap(({ list }) => list.chunks).slice(0, DECODED_AHEAD + 1)) texts.ask(chunk);
    const t = performance.now();
    try {
      await storePictures(photoRecords(head), head.settings);
    } catch (err) {
      texts.close();
      throw err;
    }
    measureSpan('pictures', performance.now() - t, t);
    if (onProgress) onProgress(0.1);
    const total = recordCount(head) + lists.reduce((n, { list }) => n + list.objects, 0);
    return sendParts(restoreFileParts(bytes, head, lists, newToken(), parse, file, texts), total, onProgress);
  },

  /** Everything changed after revision `since`: { revision, reload, put, remove, members }. */
  changesSince(since) {
    return api(`/api/changes?since=${encodeURIComponent(String(since))}`);
  },

  /** A query in its stored form (query.js `storedForm`) of the records of `list`, answered by
   *  the host's database: { records, count, total }. */
  query(list, form) {
    return api('/api/query', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ...form, list }),
    });
  },

  /** { databaseBytes, freeBytes } of the data directory. */
  storageInfo() {
    return api('/api/storage');
  },

  /** A copy of doc with every stored picture inlined as a data URL (the portable backup). */
  async inlinePictures(doc) {
    const addresses = new Set();
    const stored = (v) => typeof v === 'string' && v.startsWith(PICTURE_PREFIX);
    for (const p of photoRecords(doc)) if (p && stored(p.photo)) addresses.add(p.photo);
    const logo = doc.settings && doc.settings.logo;
    if (stored(logo)) addresses.add(logo);
    if (!addresses.size) return doc;
    const inline = new Map();
    for (const a of addresses) inline.set(a, await pictureDataURL(a));
    const copy = { ...doc };
    if (stored(logo)) copy.settings = { ...doc.settings, logo: inline.get(logo) };
    if (Array.isArray(doc.products)) {
      copy.products = doc.products.map((p) => (p && inline.has(p.photo) ? { ...p, photo: inline.get(p.photo) } : p));
    }
    return copy;
  },
};
