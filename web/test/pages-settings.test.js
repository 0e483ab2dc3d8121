// The Settings page: the form, the save rules (trimming, numbers, logo), and the demo reset.
import { window, $, $$, content, click, form } from './pages-dom.js';
import { onDraw, host } from './pages-dom.js';
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { state, setState, seed } from '../src/state.js';
import { fileToDataURL } from '../src/ui/index.js';
import { renderSettings, chosenLogo, applySettingsForm } from '../src/pages/settings.js';

let calls;
let drawn;
beforeEach(() => {
  setState(seed());
  calls = [];
  drawn = new Promise((resolve) => {
    host.intercept = (req) => { if (req.method === 'POST') calls.push('persist'); };
    onDraw((event) => {
      if (event.settings) calls.push('applySettings');
      calls.push('renderPage');
      renderSettings(content());
      resolve();
    });
  });
  $('#toast').textContent = '';
  renderSettings(content());
});

const PNG = new window.File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'logo.png', { type: 'image/png' });
const PNG_URL = 'data:image/png;base64,iVBORw==';
const NO_FILE = new window.File([], '', { type: 'application/octet-stream' });


test('logo: a chosen file wins over the ticked box, the box alone clears, neither keeps the stored one', async () => {
  const cases = [
    ['file and box', 'data:old', { resetLogo: '1', logoFile: PNG }, PNG_URL],
    ['file alone', '', { logoFile: PNG }, PNG_URL],
    ['box alone', 'data:old', { resetLogo: '1', logoFile: NO_FILE }, ''],
    ['neither', 'data:old', { logoFile: NO_FILE }, 'data:old'],
    ['neither, nothing stored', undefined, {}, ''],
  ];
  for (const [name, stored, values, want] of cases) assert.equal(await chosenLogo(stored, form(values), fileToDataURL), want, name);
});

test('saving trims every text (phone numbers in Latin digits), reads the numbers through num and keeps keys the form does not know', async () => {
  const settings = { ...seed().settings, logo: 'data:old', printerWidth: 58 };
  await applySettingsForm(settings, form({
    businessName: '  নতুন দোকান ', tagline: ' ', owner: '\tমালিক\n', phone: ' ০১৭১১ ', whatsapp: '০১৮', email: ' a@b.c ',
    website: ' w ', tradeLicense: ' TL ', vatNo: ' V-1 ', address: ' ঢাকা ', lowStock: '', vatPercent: '7.5',
    invoiceNote: '  ধন্যবাদ  ', logoFile: NO_FILE,
  }), fileToDataURL);
  assert.deepEqual(settings, {
    ...seed().settings, businessName: 'নতুন দোকান', tagline: '', owner: 'মালিক', phone: '01711', whatsapp: '018', email: 'a@b.c',
    website: 'w', tradeLicense: 'TL', vatNo: 'V-1', address: 'ঢাকা', lowStock: 0, vatPercent: 7.5, invoiceNote: 'ধন্যবাদ',
    logo: 'data:old', printerWidth: 58, roundTotals: false, paper: 'A4',
  });
  // A logo that cannot be read fails the save before anything is assigned.
  const kept = structuredClone(settings);
  await assert.rejects(applySettingsForm(settings, form({ businessName: 'x', logoFile: PNG }), async () => { throw new Error('bad picture'); }));
  assert.deepEqual(settings, kept);
});

test('the page: head, fields in order with the stored values, the logo block and the two buttons', () => {
  assert.equal($('#settingsForm').className, 'card settings');
  assert.equal($('.settings-logo-preview').getAttribute('src'), 'brand-logo.webp');
  assert.equal($('.settings-logo-preview').getAttribute('alt'), 'লোগো');
  const named = $$('#settingsForm [name]').map((el) => [el.name, el.tagName === 'TEXTAREA' ? 'textarea' : el.hasAttribute('data-number') ? 'number' : el.type]);
  assert.deepEqual(named, [['businessName', 'text'], ['tagline', 'text'], ['owner', 'text'], ['phone', 'text'], ['whatsapp', 'text'],
    ['email', 'email'], ['website', 'text'], ['tradeLicense', 'text'], ['vatNo', 'text'], ['address', 'text'], ['lowStock', 'number'],
    ['vatPercent', 'number'], ['roundTotals', 'select-one'], ['paper', 'select-one'], ['tagLayout', 'select-one'], ['invoiceNote', 'textarea'], ['logoFile', 'file'], ['resetLogo', 'checkbox']]);
  assert.equal($('[name="businessName"]').value, 'Ravik Garments Shop');
  assert.equal($('[name="lowStock"]').value, '5');
  assert.equal($('[name="logoFile"]').getAttribute('accept'), 'image/*');
  assert.equal($('.checkline').textContent, ' ডিফল্ট গার্মেন্টস লোগো ব্যবহার করুন');
  assert.deepEqual($$('#settingsForm .actionrow button').map((b) => [b.type, b.className, b.textContent]),
    [['submit', 'primary', 'সেটিংস সংরক্ষণ'], ['button', 'danger', 'ডেমো ডেটা রিসেট'], ['button', 'danger', 'খালি দোকান দিয়ে শুরু']]);
  assert.equal($$('#settingsForm .actionrow button')[1].id, 'resetBtn');
  assert.equal($('#pageActions').innerHTML, '');

  state.settings.logo = PNG_URL;
  renderSettings(content());
  assert.equal($('.settings-logo-preview').getAttribute('src'), PNG_URL);
});

test('submitting saves, then writes the frame, draws the page again and confirms', async () => {
  $('[name="businessName"]').value = '  Shop <1>  ';
  $('#settingsForm').dispatchEvent(new window.Event('submit', { cancelable: true }));
  await drawn;
  assert.equal(state.settings.businessName, 'Shop <1>');
  assert.deepEqual(calls, ['persist', 'applySettings', 'renderPage']);
  assert.equal($('#toast').textContent, 'সেটিংস সংরক্ষণ হয়েছে');
  assert.equal($('[name="businessName"]').value, 'Shop <1>');
});

test('VAT in Bengali digits, the rounding and the paper are saved; a VAT that is no number is refused, nothing saved', async () => {
  $('[name="vatPercent"]').value = '৭.৫';
  $('[name="roundTotals"]').value = '1';
  $('[name="paper"]').value = '58mm';
  $('#settingsForm').dispatchEvent(new window.Event('submit', { cancelable: true }));
  await drawn;
  assert.deepEqual([state.settings.vatPercent, state.settings.roundTotals, state.settings.paper], [7.5, true, '58mm']);
  assert.equal($('[name="paper"]').value, '58mm');

  calls.length = 0;
  $('[name="vatPercent"]').value = 'পাঁচ';
  $('#settingsForm').dispatchEvent(new window.Event('submit', { cancelable: true }));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(calls, []);
  assert.equal(state.settings.vatPercent, 7.5);
  assert.equal($('#settingsForm .form-error').textContent, 'VAT %: সঠিক সংখ্যা লিখুন (যেমন ৩৫০ বা 350)');
});

test('a failed save keeps the values in memory and shows nothing', async () => {
  let failed;
  const done = new Promise((resolve) => { failed = resolve; });
  host.intercept = (req) => {
    if (req.method !== 'POST') return undefined;
    calls.push('persist');
    failed();
    return new Response('cannot write\n', { status: 500 });
  };
  $('[name="owner"]').value = 'নতুন মালিক';
  $('#settingsForm').dispatchEvent(new window.Event('submit', { cancelable: true }));
  await done;
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(state.settings.owner, 'নতুন মালিক');
  assert.deepEqual(calls, ['persist']);
  assert.equal($('#toast').textContent, '');
});

test('demo reset: declined changes nothing; accepted brings back a fresh demo document and saves it', async () => {
  const before = state;
  state.products.length = 0;
  state.settings.businessName = 'আমার দোকান';
  const questions = [];
  window.confirm = (q) => { questions.push(q); return false; };
  click($('#resetBtn'));
  assert.equal(state, before);
  assert.equal(state.products.length, 0);
  assert.deepEqual(calls, []);

  window.confirm = (q) => { questions.push(q); return true; };
  click($('#resetBtn'));
  await drawn;
  assert.deepEqual(questions, ['সব Local data মুছে ডেমো ডেটা ফেরত আনবেন?', 'সব Local data মুছে ডেমো ডেটা ফেরত আনবেন?']);
  assert.deepEqual(state, seed());
  assert.deepEqual(calls, ['persist', 'applySettings', 'renderPage']);
  assert.equal($('#toast').textContent, 'ডেমো ডেটা রিসেট হয়েছে');
  assert.equal($('[name="businessName"]').value, 'Ravik Garments Shop');
});

test('empty start: the confirm names the counts; declined changes nothing; accepted empties every list and keeps the settings', async () => {
  state.settings.businessName = 'আমার দোকান';
  state.settings.extraKey = 'kept';
  state.closedDays = [{ date: '2026-01-01' }];
  const questions = [];
  window.confirm = (q) => { questions.push(q); return false; };
  click($('#emptyBtn'));
  assert.ok(state.products.length > 0);
  assert.deepEqual(calls, []);
  const counts = Object.fromEntries(['sales', 'products', 'customers'].map((k) => [k, state[k].length]));
  const bn = (n) => n.toLocaleString('bn-BD');
  assert.match(questions[0], new RegExp(`মুছে যাবে: ${bn(counts.sales)}টি বিল, ${bn(counts.products)}টি পণ্য, ${bn(counts.customers)}টি ক্রেতা`));
  assert.match(questions[0], /থাকবে: দোকানের সেটিংস, অ্যাকাউন্ট ও এই লগইন/);

  window.confirm = () => true;
  click($('#emptyBtn'));
  await drawn;
  for (const list of ['products', 'suppliers', 'customers', 'purchases', 'sales', 'returns', 'payments', 'employees', 'expenses', 'closedDays']) {
    assert.deepEqual(state[list], [], list);
  }
  assert.equal(state.settings.businessName, 'আমার দোকান');
  assert.equal(state.settings.extraKey, 'kept');
  assert.deepEqual(calls, ['persist', 'applySettings', 'renderPage']);
  assert.equal($('#toast').textContent, 'খালি দোকান দিয়ে শুরু হলো');
});
