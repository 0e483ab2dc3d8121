// A small stand-in for the host's shop interface, as a fetch function: the whole document
// (GET/POST /api/state), change batches and restore parts (POST /api/changes), the catch-up
// (GET /api/changes?since=N), the keep-alive, pictures and storage sizes. It keeps what the page
// relies on: one row per record with the revision that last changed it, members by name, the
// revision counter, conflicts and the whole-replacement rule, and the kept figures (GET
// /api/figures, a batch's `figures` and `figuresReset`, with the revision each row last changed
// at and `figuresAt`). Tests inspect `requests`, may
// hold requests back (`hold()`, then `release()`), or answer some themselves (`intercept`).
import { createHash } from 'node:crypto';
import { figureRowsFault, applyFigureRows } from '../src/storage/figures.js';
import { answerRows } from '../src/storage/answer.js';

const ARRAYS = ['products', 'suppliers', 'customers', 'purchases', 'sales', 'returns', 'payments', 'employees', 'expenses', 'closings', 'adjustments'];
const json = (value, status = 200, headers = {}) => new Response(JSON.stringify(value), {
  status, headers: { 'Content-Type': 'application/json; charset=utf-8', ...headers },
});
const text = (t, status) => new Response(`${t}\n`, { status, headers: { 'Content-Type': 'text/plain' } });

export function fakeHost(initial = null) {
  const host = {
    revision: 0,
    replacedAt: 0,
    keys: [],                 // document member order
    lists: new Map(),         // list -> [{ record, rev }]
    gone: new Map(),          // "list\0id" -> rev of the removal
    members: new Map(),       // name -> { value, rev }
    staged: null,
    pictures: new Map(),      // hex -> { type, bytes }
    raw: null,                // the bytes of the last whole POST, until the first batch
    requests: [],             // { method, path, body, headers }
    intercept: null,          // (req) => Response | undefined, asked first
    freeBytes: 50 * 2 ** 30,
    figures: new Map(),       // key -> { value, rev }
    figuresAt: 0,             // the revision as of which the figures are complete
    figuresResetAt: 0,        // the revision of the last reset
  };
  let held = null;
  const revisionHeader = () => ({ 'X-Shop-Revision': String(host.revision) });

  const rowsOf = (list) => {
    if (!host.lists.has(list)) host.lists.set(list, []);
    return host.lists.get(list);
  };

  function replace(doc, rev) {
    host.keys = [];
    host.lists = new Map();
    host.members = new Map();
    host.gone = new Map();
    for (const [k, v] of Object.entries(doc)) {
      host.keys.push(k);
      if (Array.isArray(v)) host.lists.set(k, v.map((record) => ({ record, rev })));
      else host.members.set(k, { value: v, rev });
    }
  }

  host.document = () => {
    if (host.raw !== null) return JSON.parse(host.raw);
    if (!host.keys.length) return null;
    const doc = {};
    for (const k of host.keys) {
      doc[k] = host.lists.has(k) ? host.lists.get(k).map((r) => r.record) : host.members.get(k)?.value;
    }
    return doc;
  };

  host.load = (doc) => {
    host.revision += 1;
    host.replacedAt = host.revision;
    host.raw = null;
    replace(doc, host.revision);
    // A whole replacement leaves the figures behind: the page counts them again.
    host.figures = new Map();
    host.figuresAt = 0;
  };

  /** The kept figures as rows [[key, value]] in key order. */
  host.figureRows = () => [...host.figures].map(([k, f]) => [k, f.value]).sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));

  /** Another window's batch, applied as the host applies it (no conflict check). */
  host.commitElsewhere = (batch) => apply(batch);

  function conflicts(batch) {
    const out = [];
    for (const { list, record } of batch.put || []) {
      const row = rowsOf(list).find((r) => r.record.id === record.id);
      const gone = host.gone.get(`${list}\u0000${record.id}`);
      if (row && row.rev > batch.base) out.push({ list, id: record.id, record: row.record });
      else if (!row && gone > batch.base) out.push({ list, id: record.id, record: null });
    }
    for (const { list, id } of batch.remove || []) {
      const row = rowsOf(list).find((r) => r.record.id === id);
      const gone = host.gone.get(`${list}\u0000${id}`);
      if (row && row.rev > batch.base) out.push({ list, id, record: row.record });
      else if (!row && gone > batch.base) out.push({ list, id, record: null });
    }
    for (const [name] of Object.entries(batch.members || {})) {
      const m = host.members.get(name);
      if (m && m.rev > batch.base) out.push({ member: name, value: m.value });
    }
    return out;
  }

  // The figures after batch at revision rev (`next`: as nextFigures made them).
  function applyFigures(batch, rev, next) {
    const reset = batch.figuresReset !== undefined;
    if (!reset && (batch.figures === undefined || host.figuresAt !== rev - 1)) return;
    if (reset) {
      host.figuresResetAt = rev;
      host.figures = new Map();
    }
    for (const [key] of [...(batch.figuresReset || []), ...(batch.figures || [])]) host.figures.set(key, { value: next.get(key), rev });
    host.figuresAt = rev;
  }

  // The figures a batch would leave, or the fault of a sum out of range.
  function nextFigures(batch) {
    const rows = new Map([...host.figures].map(([k, f]) => [k, f.value]));
    const counts = batch.figuresReset !== undefined || (batch.figures !== undefined && host.figuresAt === host.revision);
    if (!counts) return { rows };
    return { rows, fault: applyFigureRows(rows, batch.figuresReset, batch.figures) };
  }

  function apply(batch, next = nextFigures(batch).rows) {
    if (host.raw !== null) {
      replace(JSON.parse(host.raw), host.revision);
      host.raw = null;
    }
    const rev = ++host.revision;
    applyFigures(batch, rev, next);
    for (const { list, id } of batch.remove || []) {
      host.lists.set(list, rowsOf(list).filter((r) => r.record.id !== id));
      host.gone.set(`${list}\u0000${id}`, rev);
    }
    for (const { list, record } of batch.put || []) {
      const rows = rowsOf(list);
      if (!host.keys.includes(list)) host.keys.push(list);
      const i = rows.findIndex((r) => r.record.id === record.id);
      if (i >= 0) rows[i] = { record, rev };
      else rows.unshift({ record, rev });
    }
    for (const [name, value] of Object.entries(batch.members || {})) {
      if (!host.keys.includes(name)) host.keys.push(name);
      host.members.set(name, { value, rev });
    }
    return rev;
  }

  function changes(body) {
    let batch;
    try {
      batch = JSON.parse(body);
    } catch {
      return text('invalid json', 400);
    }
    if (typeof batch.restore === 'string') {
      if (!host.staged || host.staged.token !== batch.restore) {
        if (batch.part !== 0) return text('restore part out of order', 400);
        host.staged = { token: batch.restore, next: 0, doc: {}, parts: 0 };
      }
      const st = host.staged;
      if (batch.part !== st.next) return text('restore part out of order', 400);
      st.next += 1;
      st.parts += 1;
      if (batch.part === 0) Object.assign(st.doc, batch.members || {});
      for (const { list, record } of batch.put || []) (st.doc[list] ||= []).push(record);
      // A list's records as a backup file holds them: the objects kept.
      for (const record of batch.records || []) if (record && typeof record === 'object' && !Array.isArray(record)) (st.doc[batch.list] ||= []).push(record);
      if (!batch.final) return json({ ok: true, part: batch.part });
      for (const k of ARRAYS) st.doc[k] ||= [];
      host.load(st.doc);
      host.lastRestoreParts = st.parts;
      host.staged = null;
      return json({ ok: true, revision: host.revision }, 200, revisionHeader());
    }
    if (typeof batch.base !== 'number' || !Array.isArray(batch.put || []) || !Array.isArray(batch.remove || [])) {
      return text('bad batch: base', 400);
    }
    for (const name of ['figures', 'figuresReset']) {
      const fault = batch[name] === undefined ? null : figureRowsFault(batch[name], name);
      if (fault) return text(fault, 400);
    }
    const next = nextFigures(batch);
    if (next.fault) return text(next.fault, 400);
    if (batch.base < host.replacedAt) return json({ error: 'conflict', revision: host.revision, conflicts: [], reload: true }, 409);
    const refused = conflicts(batch);
    if (refused.length || (batch.figuresReset !== undefined && batch.base !== host.revision)) {
      return json({ error: 'conflict', revision: host.revision, conflicts: refused, reload: false }, 409);
    }
    const rev = apply(batch, next.rows);
    return json({ ok: true, revision: rev }, 200, revisionHeader());
  }

  function since(n) {
    if (host.replacedAt > n) return { revision: host.revision, reload: true, put: [], remove: [], members: {} };
    const put = [];
    for (const [list, rows] of host.lists) for (const r of rows) if (r.rev > n) put.push({ list, record: r.record });
    const remove = [];
    for (const [k, rev] of host.gone) {
      if (rev <= n) continue;
      const [list, id] = k.split('\u0000');
      if (!rowsOf(list).some((r) => r.record.id === id)) remove.push({ list, id });
    }
    const members = {};
    for (const [name, m] of host.members) if (m.rev > n) members[name] = m.value;
    const whole = host.figuresResetAt > n;
    const figures = host.figureRows().filter(([k]) => whole || host.figures.get(k).rev > n);
    return { revision: host.revision, reload: false, put, remove, members, figuresAt: host.figuresAt, figures, ...(whole ? { figuresWhole: true } : {}) };
  }

  // A list's question in its stored form, answered over the stored records in their order.
  function queryAnswer(body) {
    let form;
    try {
      form = JSON.parse(body);
    } catch {
      return text('invalid json', 400);
    }
    if (!form || typeof form.list !== 'string' || !Array.isArray(form.where)) return text('bad query', 400);
    const doc = host.document() || {};
    const records = Array.isArray(doc[form.list]) ? doc[form.list] : [];
    const q = { search: [], exact: [], words: [], sort: [], offset: 0, limit: null, ...form };
    return json(answerRows(records.map((record, pos) => ({ record, pos })), q), 200, revisionHeader());
  }

  // The shop read from a date: each list named in `dated` holds its records dated `since` or later
  // and those with no text date, in their stored order.
  function sinceRead(params) {
    const since = params.get('since');
    const dated = (params.get('dated') || '').split(',').filter(Boolean);
    if (!/^\d{4}-\d{2}-\d{2}$/.test(since) || dated.some((l) => !/^[A-Za-z]+$/.test(l))) return text('bad since read', 400);
    const doc = host.document();
    if (doc) {
      for (const list of dated) {
        if (Array.isArray(doc[list])) doc[list] = doc[list].filter((r) => !r || typeof r.date !== 'string' || r.date >= since);
      }
    }
    return new Response(JSON.stringify(doc), { status: 200, headers: { ...revisionHeader(), 'X-Shop-Since': since } });
  }

  async function answer(req) {
    if (host.intercept) {
      const res = await host.intercept(req);
      if (res) return res;
    }
    const { method, path, body, headers } = req;
    const [p, query = ''] = path.split('?');
    if (p === '/api/heartbeat') return json({ ok: true }, 200, revisionHeader());
    if (p === '/api/storage') return json({ databaseBytes: 4096, freeBytes: host.freeBytes });
    if (p === '/api/query' && method === 'POST') return queryAnswer(body);
    if (p === '/api/state' && method === 'GET' && new URLSearchParams(query).has('since')) return sinceRead(new URLSearchParams(query));
    if (p === '/api/state' && method === 'GET') {
      const raw = host.raw !== null ? host.raw : JSON.stringify(host.document());
      return new Response(raw, { status: 200, headers: revisionHeader() });
    }
    if (p === '/api/state' && method === 'POST') {
      const baseHeader = headers['X-Shop-Base'];
      if (baseHeader !== undefined && Number(baseHeader) !== host.revision) {
        return json({ error: 'conflict', revision: host.revision, reload: true }, 409);
      }
      let doc;
      try {
        doc = JSON.parse(body);
      } catch {
        return text('invalid json', 400);
      }
      host.load(doc);
      host.raw = body;
      return json({ ok: true }, 200, revisionHeader());
    }
    if (p === '/api/changes' && method === 'POST') return changes(body);
    if (p === '/api/figures' && method === 'GET') return json({ revision: host.revision, at: host.figuresAt, figures: host.figureRows() });
    if (p === '/api/changes' && method === 'GET') return json(since(Number(new URLSearchParams(query).get('since'))));
    if (p === '/api/pictures' && method === 'POST') {
      const type = headers['Content-Type'];
      if (!['image/png', 'image/jpeg', 'image/webp', 'image/gif'].includes(type)) return text('unsupported picture type', 415);
      const bytes = Buffer.from(body);
      const hex = createHash('sha256').update(bytes).digest('hex');
      host.pictures.set(hex, { type, bytes });
      return json({ url: `/api/pictures/${hex}` });
    }
    if (p.startsWith('/api/pictures/') && method === 'GET') {
      const pic = host.pictures.get(p.slice('/api/pictures/'.length));
      if (!pic) return text('not found', 404);
      return new Response(pic.bytes, { status: 200, headers: { 'Content-Type': pic.type } });
    }
    return text('not found', 404);
  }

  // A Blob body arrives as a real host reads it: the text of JSON (restore parts), else the bytes.
  const bodyOf = async (body) => {
    if (typeof Blob !== 'function' || !(body instanceof Blob)) return body;
    return body.type === 'application/json' ? body.text() : Buffer.from(await body.arrayBuffer());
  };
  host.fetch = async (path, opts = {}) => {
    const req = {
      method: opts.method || 'GET',
      path: String(path),
      body: await bodyOf(opts.body),
      headers: opts.headers || {},
    };
    host.requests.push(req);
    if (held) await new Promise((resolve) => held.push(resolve));
    return answer(req);
  };
  /** Holds every later request until release(). */
  host.hold = () => { held = held || []; };
  host.release = () => {
    const waiting = held || [];
    held = null;
    for (const go of waiting) go();
  };
  /** The change batches (not restore parts) sent so far, parsed. */
  host.batches = () => host.requests
    .filter((r) => r.method === 'POST' && r.path === '/api/changes')
    .map((r) => JSON.parse(r.body))
    .filter((b) => b.restore === undefined);

  if (initial) host.load(initial);
  return host;
}
