// Page model of the counter (the sale form and the supplier's bill): the search field, its hits,
// the lines, the live figures and the form's message line, used as a cashier uses them.
export class Counter {
  constructor(page) {
    this.page = page;
    this.search = page.locator('#billSearch');
  }

  // Types text into the search field key by key, as a person or a scanner does.
  async type(text) {
    await this.search.focus();
    await this.search.pressSequentially(text);
  }

  // A scanner: the code typed fast, then Enter.
  async scan(code) {
    await this.search.focus();
    await this.page.keyboard.type(code);
    await this.page.keyboard.press('Enter');
  }

  // The hits shown under the search field as [name, price, stock].
  hits() {
    return this.page.locator('#billHits li').evaluateAll((lis) => lis.map((li) => [
      li.querySelector('.hit-name').textContent, li.querySelector('.hit-price').textContent, li.querySelector('.hit-stock')?.textContent ?? '']));
  }

  // The lines as [name, qty, rate, line total].
  lines() {
    return this.page.locator('#billLines tr').evaluateAll((trs) => trs.map((tr) => [
      tr.querySelector('.line-name').textContent,
      tr.querySelector('[data-field="qty"]').value,
      tr.querySelector('[data-field="rate"]').value,
      tr.querySelector('.line-total').textContent]));
  }

  lineInput(i, field) {
    return this.page.locator(`#billLines input[data-line="${i}"][data-field="${field}"]`);
  }

  // A live figure of the counter: subtotal, vat, returned, rounding, total, change, due …
  figure(name) {
    return this.page.locator(`#counter [data-fig="${name}"]`).textContent();
  }

  // The form's message line ('' when none is shown).
  async message() {
    const line = this.page.locator('#modalBody .form-error');
    if (!(await line.count()) || !(await line.isVisible())) return '';
    return line.textContent();
  }

  waitMessage(text) {
    return this.page.waitForFunction((t) => document.querySelector('#modalBody .form-error')?.textContent === t, text);
  }

  // Opens the exchange part and picks the earlier sale found by text (invoice or customer): the
  // first hit with Enter, or the hit of invoice `pick` with a click.
  async exchange(text, pick = null) {
    await this.page.locator('[data-action="exchange-toggle"]').click();
    await this.page.locator('#exchangeFind').fill(text);
    if (pick) await this.page.locator('#exchangeHits li').filter({ hasText: pick }).click();
    else await this.page.locator('#exchangeFind').press('Enter');
    await this.page.locator('#exchangeItems input').first().waitFor();
  }

  // The quantity coming back of the i-th item of the earlier sale.
  returnInput(i) {
    return this.page.locator('#exchangeItems input').nth(i);
  }

  // The customer picker: types text (a name or a phone) key by key, as a cashier does.
  async findCustomer(text) {
    const find = this.page.locator('#customerFind');
    await find.fill('');
    await find.pressSequentially(text);
  }

  // The picker's hits as [name, meta] ("+ নতুন ক্রেতা" last).
  customerHits() {
    return this.page.locator('#customerHits li').evaluateAll((lis) => lis.map((li) => [
      li.querySelector('.hit-name').textContent, li.querySelector('.hit-meta').textContent]));
  }

  // Finds a customer by text and picks the hit holding `pick` (by default the first).
  async chooseCustomer(text, pick = null) {
    await this.findCustomer(text);
    const hits = this.page.locator('#customerHits li[data-action="customer-pick"]');
    await (pick ? hits.filter({ hasText: pick }) : hits.first()).click();
  }
}
