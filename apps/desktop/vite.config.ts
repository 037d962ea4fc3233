// The front end's build: one start page, one entry script and one style sheet, the views that
// are not needed at start as chunks loaded on demand, fonts as files. The output folder is what
// the desktop program compiles in; the same sources always give the same bytes.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  root: here,
  base: "/",
  logLevel: "warn",
  resolve: {
    alias: [
      { find: /^@velloran\/shell\/(.*)$/, replacement: path.join(here, "src/shell/$1") },
      { find: "@velloran/core-bindings", replacement: path.join(here, "../../packages/core-bindings/src/index.ts") },
    ],
  },
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    outDir: path.join(here, "dist"),
    emptyOutDir: true,
    target: "es2022",
    // The policy allows fonts and scripts only as the application's own files: nothing inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2000,
  },
});
