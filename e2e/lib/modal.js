// Page model of the record modal: fill fields by name, save, cancel.
export class Modal {
  constructor(page) {
    this.page = page;
    this.root = page.locator('#modal');
    this.form = page.locator('#modalForm');
  }

  waitOpen() {
    return this.root.waitFor({ state: 'visible' });
  }

  waitClosed() {
    return this.root.waitFor({ state: 'hidden' });
  }

  async isOpen() {
    return !(await this.root.evaluate((el) => el.classList.contains('hidden')));
  }

  title() {
    return this.page.locator('#modalTitle').textContent();
  }

  // The element named `name` inside the form.
  field(name) {
    return this.form.locator(`[name="${name}"]`);
  }

  // Sets fields by name: text inputs and text areas are filled, selects take the option value
  // (or { label }), file inputs take a path or { name, mimeType, buffer }, checkboxes a boolean.
  async fill(values) {
    for (const [name, value] of Object.entries(values)) {
      const el = this.field(name).first();
      const kind = await el.evaluate((e) => (e.tagName === 'SELECT' ? 'select' : e.type));
      if (kind === 'select') await el.selectOption(value);
      else if (kind === 'file') await el.setInputFiles(value);
      else if (kind === 'checkbox') await el.setChecked(Boolean(value));
      else await el.fill(String(value));
    }
  }

  // The current values of every named field, as the form would submit them.
  values() {
    return this.form.evaluate((f) => Object.fromEntries([...new FormData(f)].map(([k, v]) => [k, typeof v === 'string' ? v : v.name])));
  }

  async save() {
    await this.form.locator('button[type="submit"]').click();
  }

  async cancel() {
    await this.page.locator('#modalCancel').click();
  }

  async close() {
    await this.page.locator('#modalClose').click();
  }
}
