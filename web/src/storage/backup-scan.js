// A backup file read as bytes, in one pass and without decoding it: where each top-level member's
// value lies, and for the record lists, the byte ranges of whole records, a few MB each, that
// can go to the host as they are and be parsed in pieces. The same pass counts the records of
// each list and finds the newest sale's date, so a restore can be shown before anything is
// decoded. The backup file's format is untouched: any JSON document is read.
import { ARRAYS, isRecord } from '../state.js';

/** The bytes of raw records a restore part carries at most. */
export const RAW_PART_BYTES = 6 * 1048576;

// Structural bytes.
const QUOTE = 34;
const BACKSLASH = 92;
const COMMA = 44;
const COLON = 58;
const OPEN_OBJECT = 123;
const CLOSE_OBJECT = 125;
const OPEN_ARRAY = 91;
const CLOSE_ARRAY = 93;
// What the scanner expects next.
const VALUE = 0;
const VALUE_OR_END = 1; // just after '['
const KEY = 2;
const KEY_OR_END = 3; // just after '{'
const COLON_NEXT = 4;
const COMMA_OR_END = 5;
const DONE = 6;
const MAX_DEPTH = 512;
// "date", the key of a sale's date, with its quotes.
const DATE_KEY = [QUOTE, 100, 97, 116, 101, QUOTE];

// Bytes a number or a literal (true, false, null) is written with.
const isWord = (c) => (c >= 48 && c <= 57) || (c >= 97 && c <= 122) || c === 45 || c === 43 || c === 46 || c === 69;
const WORD = /^(?:true|false|null|-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?)$/;

// Whether bytes[start..end) is a JSON number or literal; a short plain number is read at once.
function checkWord(bytes, start, end) {
  const first = bytes[start];
  if (end - start <= 15 && first >= 49 && first <= 57) {
    let k = start + 1;
    while (k < end && bytes[k] >= 48 && bytes[k] <= 57) k++;
    if (k === end) return true;
  }
  return WORD.test(String.fromCharCode.apply(null, bytes.subarray(start, end)));
}

function sameBytes(bytes, start, end, pattern) {
  if (end - start !== pattern.length) return false;
  for (let i = 0; i < pattern.length; i++) if (bytes[start + i] !== pattern[i]) return false;
  return true;
}

// Whether bytes[a..a+n) sort after bytes[b..b+m) (UTF-8 bytes sort as their characters do).
function laterBytes(bytes, a, n, b, m) {
  const len = Math.min(n, m);
  for (let i = 0; i < len; i++) if (bytes[a + i] !== bytes[b + i]) return bytes[a + i] > bytes[b + i];
  return n > m;
}

/**
 * The layout of a backup file's bytes, or null when they are not one JSON object that this pass
 * can follow (the caller then reads the file the plain way, which also names a broken file).
 * Yields { members: Map(name -> { start, end, list }) in the document's order (the last of a
 * repeated name wins, as JSON.parse does), where `list` is set for a record list (a member of
 * ARRAYS whose value is an array): { objects, chunks: [{ start, end, objects }] }, each chunk whole
 * records (the text between its first record's start and its last one's end, commas included) of
 * at most `partBytes` unless one record alone is larger; and newestSale: the latest `date` text
 * of a sale (the byte range's text, '' when none).
 *
 * The pass checks the document's structure and its words, not each string's escapes: the parts
 * are parsed later (by JSON.parse and by the host), where such a fault still stops the restore.
 */
export function scanBackup(bytes, partBytes = RAW_PART_BYTES) {
  try {
    return scan(bytes, partBytes);
  } catch {
    return null; // a name that is not a JSON string
  }
}

function scan(bytes, partBytes) {
  const n = bytes.length;
  let i = 0;
  if (n >= 3 && bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) i = 3; // a byte order mark
  const kinds = new Uint8Array(MAX_DEPTH);
  let depth = 0;
  let expect = VALUE;
  const members = new Map();
  const decoder = new TextDecoder();
  let keyStart = -1;
  let keyEnd = -1;
  let member = null;      // the top-level member whose value is being read
  let list = null;        // its list layout, when it is a record list
  let chunk = null;
  let element = -1;       // start of the list's element being read
  let inSales = false;
  let dateKey = false;    // the last key read in a sale was "date"
  let dateValue = false;  // the value being read is a sale's date
  let newest = -1;
  let newestLength = 0;

  // A value ended at `end` (one past it), at the depth it was read at (its container's depth).
  const valueEnd = (end, at) => {
    if (at === 2 && list) {
      const objects = bytes[element] === OPEN_OBJECT ? 1 : 0;
      if (chunk && end - chunk.start > partBytes) {
        list.chunks.push(chunk);
        chunk = null;
      }
      if (!chunk) chunk = { start: element, end, objects: 0 };
      chunk.end = end;
      chunk.objects += objects;
      list.objects += objects;
    } else if (at === 1) {
      if (list && chunk) list.chunks.push(chunk);
      member.end = end;
      members.set(member.name, member); // a repeated name keeps its first place, as in JSON.parse
      member = null;
      list = null;
      chunk = null;
      inSales = false;
    }
  };
  const valueStart = (at, c, start) => {
    if (at === 1) {
      const name = JSON.parse(decoder.decode(bytes.subarray(keyStart, keyEnd)));
      member = { name, start, end: -1, list: null };
      if (c === OPEN_ARRAY && ARRAYS.includes(name)) {
        list = { objects: 0, chunks: [] };
        member.list = list;
        inSales = name === 'sales';
        if (inSales) newest = -1; // a repeated "sales" counts its last value only
      }
    } else if (at === 2 && list) {
      element = start;
    } else if (at === 3 && inSales) {
      dateValue = dateKey && kinds[2] === OPEN_OBJECT;
      dateKey = false;
    }
  };

  for (; i < n; i++) {
    let c = bytes[i];
    if (c <= 32) {
      while (c === 32 || c === 10 || c === 13 || c === 9) c = bytes[++i];
      if (i >= n) break;
    }
    if (expect === DONE) return null;
    if (c === QUOTE) {
      const start = i;
      for (i++; ; i++) {
        if (i >= n) return null;
        const d = bytes[i];
        if (d === QUOTE) break;
        if (d === BACKSLASH) i++;
      }
      if (expect === KEY || expect === KEY_OR_END) {
        if (depth === 1) {
          keyStart = start;
          keyEnd = i + 1;
        } else if (depth === 3 && inSales) {
          dateKey = sameBytes(bytes, start, i + 1, DATE_KEY);
        }
        expect = COLON_NEXT;
      } else if (expect === VALUE || expect === VALUE_OR_END) {
        if (depth <= 3) {
          if (depth === 0) return null;
          valueStart(depth, c, start);
          if (depth === 3 && inSales && dateValue && (newest < 0 || laterBytes(bytes, start + 1, i - start - 1, newest, newestLength))) {
            newest = start + 1;
            newestLength = i - start - 1;
          }
          if (depth <= 2) valueEnd(i + 1, depth);
        }
        expect = COMMA_OR_END;
      } else {
        return null;
      }
    } else if (c === COMMA) {
      if (expect !== COMMA_OR_END) return null;
      expect = kinds[depth - 1] === OPEN_OBJECT ? KEY : VALUE;
    } else if (c === COLON) {
      if (expect !== COLON_NEXT) return null;
      expect = VALUE;
    } else if (c === OPEN_OBJECT || c === OPEN_ARRAY) {
      if (expect !== VALUE && expect !== VALUE_OR_END) return null;
      if (depth === 0 && c !== OPEN_OBJECT) return null;
      if (depth >= MAX_DEPTH) return null;
      if (depth > 0 && depth <= 3) valueStart(depth, c, i);
      kinds[depth++] = c;
      expect = c === OPEN_OBJECT ? KEY_OR_END : VALUE_OR_END;
    } else if (c === CLOSE_OBJECT || c === CLOSE_ARRAY) {
      const open = c === CLOSE_OBJECT ? OPEN_OBJECT : OPEN_ARRAY;
      if (!depth || kinds[depth - 1] !== open) return null;
      if (expect !== COMMA_OR_END && expect !== (c === CLOSE_OBJECT ? KEY_OR_END : VALUE_OR_END)) return null;
      depth--;
      if (depth === 0) expect = DONE;
      else {
        if (depth <= 2) valueEnd(i + 1, depth);
        expect = COMMA_OR_END;
      }
    } else if (isWord(c)) {
      if ((expect !== VALUE && expect !== VALUE_OR_END) || depth === 0) return null;
      const start = i;
      while (i + 1 < n && isWord(bytes[i + 1])) i++;
      if (!checkWord(bytes, start, i + 1)) return null;
      if (depth <= 3) {
        valueStart(depth, c, start);
        if (depth <= 2) valueEnd(i + 1, depth);
      }
      expect = COMMA_OR_END;
    } else {
      return null;
    }
  }
  if (expect !== DONE) return null;
  const newestSale = newest < 0 ? '' : decoder.decode(bytes.subarray(newest, newest + newestLength));
  return { members, newestSale };
}

/**
 * A laid-out file taken apart for its restore: `head`, every member parsed (the record lists to be
 * sent as the file holds them left empty), and `lists` ([{ name, list }]): those lists, every
 * record list with records but the products (their pictures go to the picture store first).
 * Throws when a parsed member is not JSON.
 */
export function splitLayout(bytes, layout) {
  const decoder = new TextDecoder();
  const head = {};
  const lists = [];
  for (const [name, m] of layout.members) {
    if (m.list && m.list.objects > 0 && name !== 'products') {
      head[name] = [];
      lists.push({ name, list: m.list });
    } else {
      head[name] = JSON.parse(decoder.decode(bytes.subarray(m.start, m.end)));
    }
  }
  return { head, lists };
}

/**
 * What a shop holds, as its summary is told: { name, counts: { list: records }, newestSale }.
 * Pure; counts every list of ARRAYS.
 */
export function shopSummary(doc) {
  const counts = {};
  for (const list of ARRAYS) counts[list] = Array.isArray(doc && doc[list]) ? doc[list].filter(isRecord).length : 0;
  let newestSale = '';
  for (const s of (doc && Array.isArray(doc.sales) ? doc.sales : [])) {
    if (isRecord(s) && typeof s.date === 'string' && s.date > newestSale) newestSale = s.date;
  }
  const settings = doc && doc.settings && typeof doc.settings === 'object' ? doc.settings : {};
  return { name: String(settings.businessName || '').trim(), counts, newestSale };
}
