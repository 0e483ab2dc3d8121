// Page model of the sign-in gate (LOGIN and REGISTER tabs).
export class Gate {
  constructor(page) {
    this.page = page;
    this.root = page.locator('#authGate');
    this.loginForm = page.locator('#loginForm');
    this.registerForm = page.locator('#registerForm');
  }

  async isShown() {
    return !(await this.root.evaluate((el) => el.classList.contains('hidden')));
  }

  waitShown() {
    return this.root.waitFor({ state: 'visible' });
  }

  waitHidden() {
    return this.root.waitFor({ state: 'hidden' });
  }

  // tab: 'login' or 'register'
  async tab(name) {
    await this.root.locator(`.tabs [data-auth="${name}"]`).click();
  }

  async activeTab() {
    return this.root.locator('.tabs [data-auth].active').getAttribute('data-auth');
  }

  // Fills the registration form and presses REGISTER. confirm defaults to the password.
  async register({ name, mobile, password, confirm = password }) {
    await this.tab('register');
    const f = this.registerForm;
    await f.getByLabel('নাম', { exact: true }).fill(name);
    await f.getByLabel('মোবাইল নম্বর').fill(mobile);
    await f.getByLabel('পাসওয়ার্ড', { exact: true }).fill(password);
    await f.getByLabel('পাসওয়ার্ড নিশ্চিত').fill(confirm);
    await f.getByRole('button', { name: 'REGISTER' }).click();
  }

  // Fills the sign-in form and presses SIGN IN (does not wait for the outcome).
  async signIn(mobile, password) {
    await this.tab('login');
    const f = this.loginForm;
    await f.getByLabel('মোবাইল নম্বর').fill(mobile);
    await f.getByLabel('পাসওয়ার্ড').fill(password);
    await f.getByRole('button', { name: 'SIGN IN' }).click();
  }

  // The text of a message line: form 'login' or 'register'.
  message(form) {
    return this.page.locator(form === 'register' ? '#registerMessage' : '#loginMessage').textContent();
  }

  // Waits until the message line of form shows text (exactly).
  async waitMessage(form, text) {
    const id = form === 'register' ? 'registerMessage' : 'loginMessage';
    await this.page.waitForFunction(([i, t]) => document.getElementById(i).textContent === t, [id, text]);
  }

  loginMobileValue() {
    return this.page.locator('#loginMobile').inputValue();
  }

  loginPasswordValue() {
    return this.page.locator('#loginPassword').inputValue();
  }
}
