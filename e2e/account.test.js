// The local account and the sign-in gate in a real browser, in both storage modes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { launchBrowser, openApp, ACCOUNT_KEY, SESSION_KEY } from './lib/index.js';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const REGISTERED = 'লোকাল রেজিস্ট্রেশন সম্পন্ন হয়েছে। এখন LOGIN করুন।';
const BAD_MOBILE = 'সঠিক মোবাইল নম্বর দিন';
const WRONG = 'Mobile বা Password সঠিক নয়';

const sha256 = (t) => createHash('sha256').update(t, 'utf8').digest('hex');

// Checks a stored account document against what was typed.
function assertAccount(doc, { name, mobile, password }) {
  assert.deepEqual(Object.keys(doc), ['name', 'mobile', 'salt', 'hash']);
  assert.equal(doc.name, name);
  assert.equal(doc.mobile, mobile);
  assert.match(doc.salt, /^SALT-[0-9a-z]{8}-[0-9a-z]{1,5}$/);
  assert.equal(doc.hash, sha256(doc.salt + password));
}

test('desktop mode: register, sign in, reload stays signed in, log-out keeps the mobile number', async (t) => {
  const app = await openApp(browser);
  t.after(() => app.close());
  const { gate, page, host } = app;

  await gate.signIn('01712345678', 'pass');
  await gate.waitMessage('login', 'প্রথমে Register করুন');

  await page.locator('#loginMobile').fill('');
  await gate.register({ name: '  রহিম মিয়া ', mobile: ' 01712345678 ', password: 'pa55 ' });
  await gate.waitMessage('register', REGISTERED);
  assert.equal(await page.locator('#registerMessage').evaluate((el) => getComputedStyle(el).color), 'rgb(34, 197, 94)');
  await page.waitForFunction(() => document.querySelector('.tabs .active').dataset.auth === 'login');
  assert.equal(await page.locator('#loginForm').isVisible(), true);
  assert.equal(await page.locator('#registerForm').isVisible(), false);
  assert.equal(await gate.loginMobileValue(), '', 'registration does not fill in the sign-in form');
  assert.equal(await gate.isShown(), true, 'registration does not sign in');

  // Stored by the host as compact JSON in account.json; state.json is still not written.
  const text = host.readText('account.json');
  assert.equal(text, JSON.stringify(JSON.parse(text)));
  assertAccount(JSON.parse(text), { name: 'রহিম মিয়া', mobile: '01712345678', password: 'pa55 ' });
  assert.equal(host.exists('state.json'), false);

  // The password is not trimmed: without its trailing space it is wrong.
  await gate.signIn('01712345678', 'pa55');
  await gate.waitMessage('login', WRONG);
  assert.equal(await page.locator('#loginMessage').evaluate((el) => getComputedStyle(el).color), 'rgb(239, 68, 68)');
  assert.equal(await gate.isShown(), true);

  await gate.signIn(' 01712345678 ', 'pa55 ');
  await gate.waitHidden();
  assert.equal(await page.locator('#profileName').textContent(), 'রহিম মিয়া');
  assert.equal(await gate.loginPasswordValue(), '');
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), SESSION_KEY), 'active');

  // Log-out: the gate again, the number as it was typed, the page still drawn behind it.
  await app.shell.open('sales');
  await app.shell.logout();
  await gate.waitShown();
  assert.equal(await page.evaluate((k) => sessionStorage.getItem(k), SESSION_KEY), null);
  assert.equal(await gate.loginMobileValue(), ' 01712345678 ');
  assert.equal(await gate.loginPasswordValue(), '');
  assert.equal(await app.shell.pageTitle(), 'বিক্রয়/POS');

  await gate.signIn(' 01712345678 ', 'pa55 ');
  await gate.waitHidden();
  await app.reload();
  assert.equal(await gate.isShown(), false, 'a reload of the same window stays signed in');
  assert.equal(await page.locator('#profileName').textContent(), 'রহিম মিয়া');
  await app.shell.logout();
  await gate.waitShown();
  assert.equal(await gate.loginMobileValue(), '01712345678', 'start-up filled in the stored number');

  // A new window asks for the password again, with the stored mobile number filled in.
  const other = await browser.newContext({ viewport: { width: 1200, height: 740 } });
  t.after(() => other.close());
  const p2 = await other.newPage();
  await p2.goto(app.url);
  await p2.locator('#sidebar .navbtn').first().waitFor({ state: 'attached' });
  await p2.waitForFunction(() => document.getElementById('loginMobile').value === '01712345678');
  assert.equal(await p2.locator('#authGate').isVisible(), true);
  assert.deepEqual(app.errors, []);
});

test('the mobile number rule, in the registration form', async (t) => {
  const app = await openApp(browser, { mode: 'browser' });
  t.after(() => app.close());
  const cases = [
    // [typed, accepted, stored (as typed, trimmed, unless given)]
    ['01312345678', true],
    ['01912345678', true],
    ['8801712345678', true],
    ['+8801712345678', true],
    ['  01512345678\t', true],
    ['01012345678', false],
    ['01112345678', false],
    ['01212345678', false],
    ['0171234567', false],
    ['017123456789', false],
    ['0171 2345678', false],
    ['01712-345678', false],
    ['০১৭১২৩৪৫৬৭৮', true, '01712345678'],
    ['+৮৮০১৭১২৩৪৫৬৭৮', true, '+8801712345678'],
    ['০১৭১ ২৩৪৫৬৭৮', false],
    ['+01712345678', false],
    ['+88 01712345678', false],
    ['88801712345678', false],
    ['1712345678', false],
  ];
  for (const [typed, accepted, stored = typed.trim()] of cases) {
    await app.page.evaluate(() => { document.getElementById('registerMessage').textContent = ''; });
    await app.gate.register({ name: 'ক', mobile: typed, password: 'abcd' });
    await app.gate.waitMessage('register', accepted ? REGISTERED : BAD_MOBILE);
    if (accepted) {
      assert.equal((await app.storedAccount()).mobile, stored, typed);
      await app.page.waitForFunction(() => document.querySelector('.tabs .active').dataset.auth === 'login');
    }
  }
});

test('password checks and the stored account being replaced by a new registration', async (t) => {
  const app = await openApp(browser, { mode: 'browser' });
  t.after(() => app.close());
  const { gate } = app;
  // The browser's own minimum length stops a 3-character password before the handler runs.
  await gate.register({ name: 'ক', mobile: '01712345678', password: 'abc' });
  assert.equal(await app.page.locator('#registerPassword').evaluate((el) => el.validity.tooShort), true);
  assert.equal(await app.storedAccount(), null);

  await gate.register({ name: 'ক', mobile: '01712345678', password: 'abcd', confirm: 'abce' });
  await gate.waitMessage('register', 'দুই পাসওয়ার্ড মিলছে না');
  assert.equal(await app.storedAccount(), null);

  await gate.register({ name: 'ক', mobile: '01712345678', password: 'abcd' });
  await gate.waitMessage('register', REGISTERED);
  const first = await app.storedAccount();
  assertAccount(first, { name: 'ক', mobile: '01712345678', password: 'abcd' });

  // Registering again with the same password: a new salt and hash, the old account is gone.
  await gate.register({ name: 'খ', mobile: '+8801712345678', password: 'abcd' });
  await gate.waitMessage('register', REGISTERED);
  const second = await app.storedAccount();
  assertAccount(second, { name: 'খ', mobile: '+8801712345678', password: 'abcd' });
  assert.notEqual(second.salt, first.salt);
  assert.notEqual(second.hash, first.hash);

  // The number is compared as registered: without its country code it does not match.
  await gate.signIn('01712345678', 'abcd');
  await gate.waitMessage('login', WRONG);
  await gate.signIn('+8801712345678', 'abcd');
  await gate.waitHidden();
  assert.equal(await app.page.locator('#profileName').textContent(), 'খ');
  assert.deepEqual(app.errors, []);
});

test('browser mode keeps the account in localStorage and the session in sessionStorage', async (t) => {
  const app = await openApp(browser, { mode: 'browser' });
  t.after(() => app.close());
  const { gate, page } = app;
  await gate.register({ name: 'ব্রাউজার', mobile: '01612345678', password: 'secret' });
  await gate.waitMessage('register', REGISTERED);
  const text = await page.evaluate((k) => localStorage.getItem(k), ACCOUNT_KEY);
  assert.equal(text, JSON.stringify(JSON.parse(text)));
  assertAccount(JSON.parse(text), { name: 'ব্রাউজার', mobile: '01612345678', password: 'secret' });
  assert.deepEqual(app.web.requests.filter((r) => r.includes('/api/')), []);
  // Browser mode registers the service worker once start-up is done.
  await page.waitForFunction(async () => (await navigator.serviceWorker.getRegistrations()).length === 1);

  await gate.signIn('01612345678', 'secret');
  await gate.waitHidden();
  await app.reload();
  assert.equal(await gate.isShown(), false);
  assert.equal(await gate.loginMobileValue(), '01612345678');
  await app.shell.logout();
  await gate.waitShown();

  // A stored text that is not JSON counts as no account.
  await page.evaluate((k) => localStorage.setItem(k, '{broken'), ACCOUNT_KEY);
  await gate.signIn('01612345678', 'secret');
  await gate.waitMessage('login', 'প্রথমে Register করুন');
});

test('the install card: a click does nothing in desktop mode and downloads the program in browser mode', async (t) => {
  const desk = await openApp(browser);
  t.after(() => desk.close());
  await desk.page.locator('#desktopInstallLink').click();
  assert.equal(desk.page.url(), desk.url);
  assert.equal(await desk.gate.isShown(), true);

  const program = Buffer.from('MZ not really a program');
  const web = await openApp(browser, {
    mode: 'browser',
    contextOptions: { acceptDownloads: true },
    staticOptions: { extra: { 'downloads/RAVIK-GARMENTS-SHOP-MANAGEMENT.exe': program } },
  });
  t.after(() => web.close());
  const [download] = await Promise.all([
    web.page.waitForEvent('download'),
    web.page.locator('#desktopInstallLink').click(),
  ]);
  assert.equal(download.suggestedFilename(), 'RAVIK-GARMENTS-SHOP-MANAGEMENT.exe');
  assert.equal(download.url(), `${web.origin}/downloads/RAVIK-GARMENTS-SHOP-MANAGEMENT.exe`);
});

test('a failing account store: registration says it did not complete and nothing is stored', async (t) => {
  const app = await openApp(browser, {
    beforeLoad: (ctx) => ctx.route('**/api/account', (route) => (route.request().method() === 'POST'
      ? route.fulfill({ status: 500, contentType: 'text/plain', body: 'write failed\n' })
      : route.continue())),
  });
  t.after(() => app.close());
  await app.gate.register({ name: 'ক', mobile: '01712345678', password: 'abcd' });
  await app.gate.waitMessage('register', 'রেজিস্ট্রেশন সংরক্ষণ করা যায়নি। আবার চেষ্টা করুন।');
  assert.equal(await app.gate.activeTab(), 'register');
  assert.equal(app.host.exists('account.json'), false);
});
