// Page model of the frame: menu, titles, language, status panel, quick actions, log-out.
export class Shell {
  constructor(page) {
    this.page = page;
    this.sidebar = page.locator('#sidebar');
  }

  // Opens a page by its menu id ('sales', 'products', ...) and waits for its title.
  async open(id) {
    const btn = this.sidebar.locator(`.navbtn[data-page="${id}"]`);
    // On a phone the menu is a drawer: open it first.
    if (!(await this.sidebar.isVisible()) && (await this.page.locator('#menuBtn').isVisible())) await this.page.locator('#menuBtn').click();
    await btn.click();
    await this.page.waitForFunction((i) => document.querySelector(`#sidebar .navbtn.active`)?.dataset.page === i, id);
  }

  // [{ id, label, active }] of the menu buttons, in order.
  menu() {
    return this.sidebar.locator('.navbtn').evaluateAll((els) =>
      els.map((b) => ({ id: b.dataset.page, label: b.querySelector('span:last-child').textContent, active: b.classList.contains('active') })));
  }

  pageTitle() {
    return this.page.locator('#pageTitle').textContent();
  }

  windowTitle() {
    return this.page.locator('#windowTitle').textContent();
  }

  // lang: 'bn' or 'en'
  async language(lang) {
    await this.page.locator(lang === 'en' ? '#enBtn' : '#bnBtn').click();
  }

  footerState() {
    return this.page.locator('#footerState').textContent();
  }

  // The six lines of the right bar's summary as [label, value] pairs.
  summary() {
    return this.page.locator('#rightSummary > *').evaluateAll((els) =>
      els.map((el) => [el.children[0]?.textContent ?? '', el.children[1]?.textContent ?? '']));
  }

  storageNote() {
    return this.page.locator('#storageNote').innerText();
  }

  // kind: 'sale', 'purchase' or 'report'
  async quick(kind) {
    await this.page.locator(`.qgrid [data-quick="${kind}"]`).click();
  }

  async logout() {
    await this.page.locator('#logoutBtn').click();
  }

  // The page area element.
  get content() {
    return this.page.locator('#content');
  }

  // A button of the page head's action area, by its label.
  action(label) {
    return this.page.locator('#pageActions').getByRole('button', { name: label });
  }
}
