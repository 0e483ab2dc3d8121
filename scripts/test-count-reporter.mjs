// A node:test reporter that writes one JSON line per finished test (file, name, nesting, whether
// it ran rather than being skipped), for scripts/node-test to count what actually ran.
export default async function* countReporter(source) {
  for await (const event of source) {
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    const { file, name, nesting, details, skip, todo } = event.data;
    const ran = !(skip || todo || skip === '' || todo === '');
    yield `${JSON.stringify({ file, name, nesting, suite: details?.type === 'suite', ran })}\n`;
  }
}
