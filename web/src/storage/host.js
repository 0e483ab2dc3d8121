// Desktop adapter: the state document lives in the host's state.json, reached over HTTP on the
// page's own origin.

/** The largest request body the host accepts. */
export const HOST_BODY_LIMIT = 26214400;

/** Failure of a request that the host answered with a status outside 200-299. */
export class ServiceError extends Error {
  constructor(status) {
    super(`Local app service error ${status}`);
    this.name = 'ServiceError';
    this.status = status;
  }
}

/** A document whose JSON text is over the host's body limit; it is not sent at all. */
export class TooLargeError extends Error {
  constructor(bytes) {
    super(`Local app service error 400: document of ${bytes} bytes is over the limit of ${HOST_BODY_LIMIT}`);
    this.name = 'TooLargeError';
    this.status = 400;
    this.bytes = bytes;
  }
}

/**
 * Fetches path with cache "no-store" (options applied over it). A status outside 200-299 fails
 * with "Local app service error <status>"; otherwise the body text parsed as JSON, or the text
 * itself when it is not JSON.
 */
export async function api(path, options = {}) {
  const res = await fetch(path, { cache: 'no-store', ...options });
  if (!res.ok) throw new ServiceError(res.status);
  const text = await res.text();
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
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

export const hostAdapter = {
  label: 'PC Local Database',
  read: () => api('/api/state'),
  /**
   * Sends doc whole as compact JSON; yields the body's size in bytes. The text is made before
   * anything waits, so the request carries the document as it was at the call. A body over the
   * host's limit is refused here: the host would answer 400 anyway (or drop the connection while
   * the body is still being sent, which looks like an unreachable host).
   */
  async write(doc) {
    const body = JSON.stringify(doc);
    const bytes = utf8Length(body);
    if (bytes > HOST_BODY_LIMIT) throw new TooLargeError(bytes);
    try {
      await api('/api/state', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
    } catch (err) {
      // The size lets the message tell a refused large document from other refusals.
      if (err && typeof err === 'object') err.bytes = bytes;
      throw err;
    }
    return { bytes };
  },
};
