// A node:test reporter that writes one JSON line per finished test (file, name, nesting), for
// scripts/node-test to count what actually ran.
export default async function* countReporter(source) {
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { file, name, nesting, details } = event.data;
    yield `${JSON.stringify({ file, name, nesting, suite: details?.type === 'suite' })}\n`;
  }
}
