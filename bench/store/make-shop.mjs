// Writes a shop of a given age as its state document: `billsPerDay` sales a day with 1-3 items
// each (Bengali names), `products` products, the demo's other lists. Built on the save-size
// generator, so the records look as the sale form writes them.
// Usage: node make-shop.mjs OUT [years=5] [products=3000] [billsPerDay=50]
import { createWriteStream } from 'node:fs';
import { makeShop } from '../save-size/shop.js';

const [out, years = '5', products = '3000', billsPerDay = '50'] = process.argv.slice(2);
const doc = makeShop({ years: Number(years), products: Number(products), billsPerDay: Number(billsPerDay) });
// Two of every three bills carry a second item, one of three a third, from other products.
doc.sales.forEach((sale, i) => {
  for (let extra = 0; extra < i % 3; extra++) {
    const p = doc.products[(i * 7 + extra * 131) % doc.products.length];
    const qty = 1 + ((i + extra) % 3);
    sale.items.push({ productId: p.id, name: p.name, size: p.size, color: p.color, qty, rate: p.salePrice });
    sale.subtotal += qty * p.salePrice;
  }
  sale.total = sale.subtotal - sale.discount;
  sale.paid = sale.total;
});
// Written list by list, so a shop larger than one string can still be written.
const file = createWriteStream(out);
file.write('{');
Object.entries(doc).forEach(([key, value], k) => {
  file.write(`${k ? ',' : ''}${JSON.stringify(key)}:`);
  if (!Array.isArray(value)) return file.write(JSON.stringify(value));
  file.write('[');
  value.forEach((record, i) => file.write((i ? ',' : '') + JSON.stringify(record)));
  return file.write(']');
});
file.end('}');
file.on('finish', () => console.log(`${out}: ${doc.sales.length} sales, ${doc.products.length} products`));
