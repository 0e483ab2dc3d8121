// The search and filters of the product records, shared by the products page (cards) and the
// stock page (the table by variant); `extra` adds the cards or the columns.
import { PRODUCT_CATEGORIES, GENDERS } from '../state.js';
import { figures } from '../ledger.js';

export const productList = (extra) => ({
  list: 'products',
  context: () => figures(),
  noun: 'পণ্য',
  placeholder: 'নাম, কোড, বারকোড, সাইজ, কালার বা ক্যাটাগরি',
  filters: [
    { name: 'category', label: 'ক্যাটাগরি', options: PRODUCT_CATEGORIES },
    { name: 'gender', label: 'ধরন', options: GENDERS },
    { name: 'low', label: 'Low Stock', kind: 'check' },
  ],
  ...extra,
});
