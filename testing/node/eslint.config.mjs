// The JavaScript check run by scripts/format-check.sh: the rules that catch real faults
// (undefined and unused names, unreachable code, duplicate keys, assignments to constants and
// imports), none about layout. Paths are relative to the repository's root, where it runs.
import js from '@eslint/js';
import globals from 'globals';

const faults = {
  ...js.configs.recommended.rules,
  'no-unused-vars': ['error', { args: 'after-used', caughtErrors: 'none' }],
  'no-shadow': ['error', { builtinGlobals: false }],
  'no-var': 'error',
  'prefer-const': 'error',
  eqeqeq: ['error', 'always'],
  'no-implicit-globals': 'error',
};

export default [
  {
    // The page: browser ES modules.
    files: ['desktop/ui/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules: faults,
  },
  {
    // Classic scripts of pages: the shell's test page (with the shell's window.shell) and the
    // start-up probe.
    files: ['shell/tests/page/*.js', 'bench/startup_probe/*.js'],
    languageOptions: {
      ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser, shell: 'readonly' },
    },
    rules: faults,
  },
  {
    // The test extension's scripts; config.js, written by the test, sets DRIVER.
    files: ['testdata/extension/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, ...globals.serviceworker, DRIVER: 'readonly' },
    },
    rules: faults,
  },
  {
    // The page's tests, the end-to-end test, the benchmarks' and test data's scripts: Node
    // scripts, with functions that run inside the browser page.
    files: ['desktop/ui/tests/**/*.js', 'desktop/tests/*.js', 'bench/*.js', 'testdata/**/*.js'],
    ignores: ['testdata/extension/**'],
    languageOptions: {
      ecmaVersion: 2022, sourceType: 'commonjs', globals: { ...globals.node, ...globals.browser },
    },
    rules: faults,
  },
];
