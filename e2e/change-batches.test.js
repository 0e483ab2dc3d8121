// The shared table of change batches (web/test/change-batches.js) against the real host, so the
// page's stand-in host cannot drift from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHost } from './lib/host.js';
import { runChangeBatchSteps, checkStep } from '../web/test/change-batches.js';

test('the real host answers the shared change-batch table', async () => {
  const host = await startHost();
  try {
    await runChangeBatchSteps((path, opts) => fetch(`${host.origin}${path}`, opts), (actual, step) => checkStep(assert, actual, step));
  } finally {
    await host.stop();
  }
});
