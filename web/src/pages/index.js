// The page functions by menu id, and the record forms that the quick actions open.
// Each page module adds its own rows here.
import { renderDashboard } from './dashboard.js';
import { renderSales, saleForm } from './sales.js';
import { renderProducts } from './products.js';
import { renderStock } from './stock.js';
import { renderPurchases, purchaseForm } from './purchases.js';
import { renderReturns } from './returns.js';
import { renderCustomers, renderSuppliers } from './customers.js';
import { renderPayments } from './payments.js';
import { renderEmployees } from './employees.js';
import { renderExpenses } from './expenses.js';
import { renderReports } from './reports.js';
import { renderDayEnd } from './dayend.js';
import { renderDues } from './dues.js';
import { renderSettings } from './settings.js';

export const PAGES = {
  dashboard: renderDashboard,
  products: renderProducts,
  stock: renderStock,
  sales: renderSales,
  purchases: renderPurchases,
  returns: renderReturns,
  customers: renderCustomers,
  suppliers: renderSuppliers,
  payments: renderPayments,
  dues: renderDues,
  employees: renderEmployees,
  expenses: renderExpenses,
  reports: renderReports,
  dayend: renderDayEnd,
  settings: renderSettings,
};

export const FORMS = {
  saleForm,
  purchaseForm,
};
