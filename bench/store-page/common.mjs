// What the page benchmarks against the real host share: their options, a median, sizes in MiB,
// and a signed-in page of the app.

/** The value after --name on the command line, or dflt. */
export const arg = (name, dflt) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : dflt;
};

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
export const mib = (n) => `${(n / 1048576).toFixed(1)} MiB`;

/** A new page of the app in `context`, signed in (every confirm accepted). */
export async function signedInPage(context, origin) {
  const page = await context.newPage();
  page.on('dialog', (d) => d.accept().catch(() => {}));
  await page.goto(`${origin}/`);
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 120000 });
  await page.evaluate(() => sessionStorage.setItem('ravik_garments_shop_session_v1', '1'));
  await page.reload();
  await page.locator('#sidebar .navbtn').first().waitFor({ state: 'attached', timeout: 120000 });
  return page;
}
