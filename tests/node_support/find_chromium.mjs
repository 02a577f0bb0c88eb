// Where Debian's Chromium is, for the tests that drive it with playwright-core: CHROMIUM_PATH, else
// the first chromium or chromium-browser on PATH.
import { accessSync, constants } from 'node:fs';
import { join, delimiter } from 'node:path';

export function findChromium() {
  const candidates = process.env.CHROMIUM_PATH ? [process.env.CHROMIUM_PATH] : [];
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    candidates.push(join(folder, 'chromium'), join(folder, 'chromium-browser'));
  }
  for (const candidate of candidates) {
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // next
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM_PATH)');
}
