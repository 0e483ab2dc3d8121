// Charts of the report page, drawn as SVG by chartist (bundled), coloured by the style sheet's
// theme (the .ct-* rules of app.html), so they follow the theme and print as drawn.
/*! chartist 1.5.0 | (c) Gion Kunz | MIT OR WTFPL licensed | bundled, only its bar and pie charts */
import { BarChart, PieChart } from 'chartist';

// The charts drawn and not yet taken down. Each chart would listen to the window's resize for
// ever; one listener here redraws those still on the page and forgets the others (their page
// was drawn over).
let drawn = [];
let listening = false;

function detach(c) {
  try { c.detach(); } catch { /* its element is gone already */ }
}

function resized() {
  const kept = [];
  for (const c of drawn) {
    if (c.container && c.container.isConnected) kept.push(c);
    else detach(c);
  }
  drawn = kept;
  for (const c of drawn) c.update();
}

/** Takes down every chart drawn so far (before its page is drawn again). */
export function clearCharts() {
  for (const c of drawn) detach(c);
  drawn = [];
}

// Chartist draws at the next turn of the event loop; drawn at once here, so the page is whole
// when its drawing returns (printing, the next frame).
function now(chart) {
  // Drawn for the width on screen; a view box lets a narrower paper scale it down whole.
  chart.on('created', ({ svg }) => {
    const el = svg && svg.getNode();
    const box = el && el.getBoundingClientRect();
    if (box && box.width > 0 && box.height > 0) el.setAttribute('viewBox', `0 0 ${box.width} ${box.height}`);
  });
  if (chart.initializeTimeoutId) {
    clearTimeout(chart.initializeTimeoutId);
    chart.initialize();
  }
  window.removeEventListener('resize', chart.resizeListener);
  if (!listening) {
    window.addEventListener('resize', resized);
    listening = true;
  }
  drawn.push(chart);
  return chart;
}

const shortNumber = (n) => {
  const a = Math.abs(n);
  const fmt = (v, unit) => `${Number(v.toFixed(v < 10 ? 1 : 0)).toLocaleString('bn-BD')}${unit}`;
  if (a >= 10000000) return fmt(n / 10000000, ' কো');
  if (a >= 100000) return fmt(n / 100000, ' লা');
  if (a >= 1000) return fmt(n / 1000, ' হা');
  return Number(n.toFixed(2)).toLocaleString('bn-BD');
};

/**
 * Vertical bars of `values` over `labels` in element `el` (a series over time). Only every n-th
 * label is written when there are many.
 */
export function columnChart(el, labels, values, { height = 220 } = {}) {
  const every = Math.max(1, Math.ceil(labels.length / 12));
  return now(new BarChart(el, { labels, series: [values] }, {
    height: `${height}px`,
    axisX: { showGrid: false, labelInterpolationFnc: (v, i) => (i % every === 0 ? v : '') },
    axisY: { labelInterpolationFnc: shortNumber, onlyInteger: true, offset: 56 },
    chartPadding: { top: 20, right: 8, bottom: 0, left: 4 },
  }));
}

/** Horizontal bars, one per label (a ranking), the largest on top. */
export function rankChart(el, labels, values) {
  const height = Math.max(90, 30 * labels.length + 36);
  return now(new BarChart(el, { labels: [...labels].reverse(), series: [[...values].reverse()] }, {
    height: `${height}px`,
    horizontalBars: true,
    reverseData: false,
    axisY: { offset: 150, showGrid: false },
    axisX: { labelInterpolationFnc: shortNumber, onlyInteger: true },
    chartPadding: { top: 8, right: 18, bottom: 0, left: 4 },
  }));
}

/** A ring of shares (payment methods), each slice labelled with its share in percent. */
export function shareChart(el, labels, values) {
  const total = values.reduce((a, v) => a + Math.max(0, v), 0) || 1;
  return now(new PieChart(el, { labels, series: values.map((v) => Math.max(0, v)) }, {
    height: '220px',
    donut: true,
    donutWidth: 42,
    showLabel: true,
    labelInterpolationFnc: (_, i) => {
      const share = Math.round((Math.max(0, values[i]) / total) * 100);
      return share >= 5 ? `${share.toLocaleString('bn-BD')}%` : '';
    },
  }));
}
