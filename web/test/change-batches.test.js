// The shared table of change batches against the page's stand-in host (the same table runs
// against the real host in e2e/change-batches.test.js).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeHost } from './fake-host.js';
import { runChangeBatchSteps, checkStep } from './change-batches.js';

test('the stand-in host answers the shared change-batch table as the host does', async () => {
  const host = fakeHost();
  await runChangeBatchSteps(host.fetch, (actual, step) => checkStep(assert, actual, step));
});
