// Page model of the page area: tables, figure cards, row buttons, empty blocks.
export class Content {
  constructor(page, root = page.locator('#content')) {
    this.page = page;
    this.root = root;
  }

  // Every body row of the first (or given) table as an array of cell texts.
  rows(tableIndex = 0) {
    return this.root.locator('table').nth(tableIndex).locator('tbody tr:not(.list-spacer)').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())));
  }

  // Types text into the list's search field, as a user does (the list filters as one types).
  async search(text) {
    await this.root.locator('[data-list-search]').fill(text);
  }

  // Sets the list's filter `name`: a select's option value, a date, or a checkbox (true/false).
  async filter(name, value) {
    const el = this.root.locator(`[data-filter="${name}"]`);
    if (typeof value === 'boolean') await el.setChecked(value);
    else if (await el.evaluate((e) => e.tagName === 'SELECT')) await el.selectOption(value);
    else await el.fill(value);
  }

  // The list's count line ("মোট ৩,২০০টি বিল", "৮০টি বিল মিলেছে · মোট ৩,২০০").
  count() {
    return this.root.locator('.list-count').textContent();
  }

  // The table row that contains text.
  row(text) {
    return this.root.locator('tbody tr').filter({ hasText: text });
  }

  // Clicks the button labelled `label` in the row containing `rowText`.
  async rowAction(rowText, label) {
    await this.row(rowText).first().getByRole('button', { name: label }).click();
  }

  // The figure cards as [{ label, value, sub, color }].
  stats() {
    return this.root.locator('.stat').evaluateAll((els) => els.map((el) => ({
      label: el.querySelector('.label')?.textContent ?? '',
      value: el.querySelector('.value')?.textContent ?? '',
      sub: el.querySelector('.sub')?.textContent ?? '',
      color: el.querySelector('.value')?.style.color ?? '',
    })));
  }

  text() {
    return this.root.innerText();
  }
}
