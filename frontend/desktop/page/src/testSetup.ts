// Runs before every test file. Lit's development build (the one the tests load) announces
// itself once per file; the notice says nothing about the code under test.
const g = globalThis as { litIssuedWarnings?: Set<string> };
(g.litIssuedWarnings ??= new Set()).add('dev-mode');
