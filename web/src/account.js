// The local account and the sign-in gate. One account per store of documents: the host's
// account document in desktop mode, localStorage in browser mode. The gate guards the screen
// only; the session flag in sessionStorage keeps a window signed in across reloads.
import { uid } from './state.js';
import { api, IS_DESKTOP } from './storage/index.js';
import { $, $$, phoneDigits } from './ui/index.js';
import { forgetStartView } from './start-view.js';

export const ACCOUNT_KEY = 'ravik_garments_shop_account_v1';
export const SESSION_KEY = 'ravik_garments_shop_session_v1';
export const SWITCH_TO_LOGIN_MS = 800;

/**
 * A Bangladeshi mobile number: optional "88" (itself optionally after "+"), "01", 3-9, eight digits.
 * It is tested, stored and compared with Latin digits: a number typed in Bengali digits is the same number.
 */
export const MOBILE_RULE = /^(?:\+?88)?01[3-9][0-9]{8}$/;

export const MSG = {
  badMobile: 'সঠিক মোবাইল নম্বর দিন',
  shortPassword: 'পাসওয়ার্ড কমপক্ষে ৪ অক্ষরের দিন',
  mismatch: 'দুই পাসওয়ার্ড মিলছে না',
  registered: 'লোকাল রেজিস্ট্রেশন সম্পন্ন হয়েছে। এখন LOGIN করুন।',
  registerFailed: 'রেজিস্ট্রেশন সংরক্ষণ করা যায়নি। আবার চেষ্টা করুন।',
  noAccount: 'প্রথমে Register করুন',
  wrong: 'Mobile বা Password সঠিক নয়',
  signInFailed: 'সাইন-ইন করা যায়নি। আবার চেষ্টা করুন।',
};

/** SHA-256 of the UTF-8 bytes of text, as 64 lowercase hexadecimal digits. */
export async function digest(text) {
  const bytes = new TextEncoder().encode(String(text));
  const hash = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, '0')).join('');
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The stored account document, or null when there is none or it cannot be read. Never fails. */
export async function getAccount() {
  try {
    const value = IS_DESKTOP ? await api('/api/account') : JSON.parse(localStorage.getItem(ACCOUNT_KEY) ?? 'null');
    return isObject(value) ? value : null;
  } catch {
    return null;
  }
}

/** Stores the account document, replacing any earlier one; fails when the store fails. */
export async function saveAccount(account) {
  const body = JSON.stringify(account);
  if (IS_DESKTOP) {
    await api('/api/account', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
  } else {
    localStorage.setItem(ACCOUNT_KEY, body);
  }
}

function gate() {
  return document.getElementById('authGate');
}

function message(id, t, ok = false) {
  const el = document.getElementById(id);
  if (!el) return;
  el.textContent = t;
  el.classList.toggle('ok', ok);
}

// Shows t in a message line and gives false, the result of a refused submission.
function refuse(id, t) {
  message(id, t);
  return false;
}

/** Shows the tab "login" or "register"; fields and message lines keep their contents. */
export function showTab(name) {
  for (const b of $$('#authGate [data-auth]')) b.classList.toggle('active', b.getAttribute('data-auth') === name);
  $('#loginForm')?.classList.toggle('hidden', name !== 'login');
  $('#registerForm')?.classList.toggle('hidden', name !== 'register');
}

/** Registration, after the browser's own checks of the form. Resolves true when stored. */
export async function register(event) {
  event?.preventDefault();
  const name = $('#registerName').value.trim();
  const mobile = phoneDigits($('#registerMobile').value);
  const password = $('#registerPassword').value;
  const confirm = $('#registerConfirm').value;
  if (!MOBILE_RULE.test(mobile)) return refuse('registerMessage', MSG.badMobile);
  if (password.length < 4) return refuse('registerMessage', MSG.shortPassword);
  if (password !== confirm) return refuse('registerMessage', MSG.mismatch);
  try {
    const salt = uid('SALT');
    const hash = await digest(salt + password);
    await saveAccount({ name, mobile, salt, hash });
  } catch (err) {
    // Nothing was stored; say so rather than leave the user waiting for a confirmation.
    console.error(err);
    message('registerMessage', MSG.registerFailed);
    return false;
  }
  message('registerMessage', MSG.registered, true);
  setTimeout(() => showTab('login'), SWITCH_TO_LOGIN_MS);
  return true;
}

/** Sign-in, after the browser's own checks. Resolves true when the gate was opened. */
export async function signIn(event) {
  event?.preventDefault();
  const mobile = phoneDigits($('#loginMobile').value);
  const password = $('#loginPassword').value;
  const account = await getAccount();
  if (!account) return refuse('loginMessage', MSG.noAccount);
  try {
    if (mobile !== account.mobile || (await digest(text(account.salt) + password)) !== account.hash) {
      return refuse('loginMessage', MSG.wrong);
    }
  } catch (err) {
    console.error(err);
    message('loginMessage', MSG.signInFailed);
    return false;
  }
  sessionStorage.setItem(SESSION_KEY, 'active');
  gate()?.classList.add('hidden');
  $('#profileName').textContent = text(account.name);
  $('#loginPassword').value = '';
  message('loginMessage', '');
  return true;
}

function text(v) {
  return v === null || v === undefined ? '' : String(v);
}

/** Whether this window is signed in (the session flag). */
export function signedIn() {
  try {
    return sessionStorage.getItem(SESSION_KEY) === 'active';
  } catch {
    return false;
  }
}

/** Log-out: the session flag and the kept start view go, and the gate shows again. */
export function logout() {
  sessionStorage.removeItem(SESSION_KEY);
  forgetStartView();
  gate()?.classList.remove('hidden');
}

/** Binds the gate's tabs and forms and the log-out button, once at load. */
export function bindAccount() {
  for (const b of $$('#authGate [data-auth]')) b.addEventListener('click', () => showTab(b.getAttribute('data-auth')));
  $('#registerForm')?.addEventListener('submit', register);
  $('#loginForm')?.addEventListener('submit', signIn);
  $('#logoutBtn')?.addEventListener('click', logout);
}

/** Start-up: fill in the stored account's mobile number and name; open the gate for a signed-in window. */
export async function accountSteps() {
  const account = await getAccount();
  if (!account) return;
  $('#loginMobile').value = text(account.mobile);
  $('#profileName').textContent = text(account.name);
  if (sessionStorage.getItem(SESSION_KEY) === 'active') gate()?.classList.add('hidden');
}
