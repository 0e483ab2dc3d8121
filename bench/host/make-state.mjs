// Writes a state document of exactly the given size (bytes) in the shape the shop keeps: a few
// thousand records and product photos as data URLs, which make up most of a large document; a
// note member takes up the last bytes. Usage: node make-state.mjs OUT BYTES
import { writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';

const [out, bytesArg] = process.argv.slice(2);
const target = Number(bytesArg);
const doc = {
  version: 1,
  settings: { shopName: 'রাভিক গার্মেন্টস', owner: 'মালিক', phone: '01700000000', vat: 5, logo: '' },
  products: [], suppliers: [], customers: [], purchases: [], sales: [], returns: [], payments: [],
  employees: [], expenses: [],
};
for (let i = 0; i < 300; i++)
  doc.customers.push({ id: `c-${i}`, name: `ক্রেতা ${i}`, phone: `0171${i}`, address: 'ঢাকা' });
for (let i = 0; i < 3000; i++)
  doc.sales.push({
    id: `s-${i}`, invoice: `GMS-${i}`, date: '2026-12-15', customer: `ক্রেতা ${i % 300}`,
    items: [{ productId: `p-${i % 200}`, name: 'টি-শার্ট', size: 'M', color: 'লাল', qty: 2, price: 450.5 }],
    subtotal: 901, vat: 45.05, total: 946.05, paid: 900, status: 'paid',
  });
const bytes = () => Buffer.byteLength(JSON.stringify(doc));
let size = bytes();
const photo = 40000;
// Photos up to a little below the target (one more product would overshoot it), then the note.
const slack = 2000;
for (let i = 0; size < target - slack; i++) {
  const room = Math.min(photo, Math.floor(((target - size - slack) * 3) / 4));
  const product = {
    id: `p-${i}`, code: `GM-${i}`, name: `পণ্য ${i}`, size: 'L', color: 'নীল', unit: 'পিস',
    purchasePrice: 300, salePrice: 450, openingStock: 20, minStock: 3,
    image: `data:image/webp;base64,${randomBytes(Math.max(room, 1)).toString('base64')}`,
  };
  // The array grows by the product's text and, after the first, a comma.
  size += Buffer.byteLength(JSON.stringify(product)) + (doc.products.length ? 1 : 0);
  doc.products.push(product);
}
doc.settings.note = '';
doc.settings.note = 'x'.repeat(Math.max(0, target - bytes()));
const text = JSON.stringify(doc);
if (Buffer.byteLength(text) !== target) {
  console.error(`make-state: made ${Buffer.byteLength(text)} bytes, not ${target}`);
  process.exit(1);
}
writeFileSync(out, text);
