// Writes a shop of a given age as its state document: `billsPerDay` sales a day with 1-3 items
// each (Bengali names), `products` products, the demo's other lists. Built on the save-size
// generator, so the records look as the sale form writes them.
// Usage: node make-shop.mjs OUT [years=5] [products=3000] [billsPerDay=50]
import { createWriteStream } from 'node:fs';
import { makeShop, addBillItems } from '../save-size/shop.js';

const [out, years = '5', products = '3000', billsPerDay = '50'] = process.argv.slice(2);
const doc = makeShop({ years: Number(years), products: Number(products), billsPerDay: Number(billsPerDay) });
addBillItems(doc);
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
