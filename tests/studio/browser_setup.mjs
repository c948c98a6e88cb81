// What every browser test of the studio starts from: Playwright and
// Debian's Chromium found (or a clear failure), the arguments
// `<kvr program> <artifact folder> <sample library>`, an empty artifact
// folder with a work folder in it, a copy of the sample library there
// (other tests running at the same time may change the build's), and a
// short temporary folder of the test's own for Chromium and the studio (a
// socket's path may be at most 107 bytes: a checkout in a deep folder gave
// "Socket path too long"), removed when the test ends, however it ends.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const browserPath = '/usr/bin/chromium';

export async function browserTest(script, tempPrefix) {
  let chromium;
  try {
    ({ chromium } = await import('playwright-core'));
  } catch (e) {
    console.error('playwright-core is missing: run `npm ci` in tests/studio (scripts/test does)');
    process.exit(1);
  }
  const [kvr, artifacts, samples] = process.argv.slice(2);
  if (!kvr || !artifacts || !samples) {
    console.error(`usage: node ${script} <kvr program> <artifact folder> <sample library>`);
    process.exit(2);
  }
  if (!fs.existsSync(browserPath)) {
    console.error(`Chromium is not installed (${browserPath}; Debian package chromium, which scripts/test installs)`);
    process.exit(1);
  }
  fs.rmSync(artifacts, { recursive: true, force: true });
  fs.mkdirSync(artifacts, { recursive: true });
  const work = fs.mkdtempSync(path.join(artifacts, 'work-'));
  const library = path.join(work, 'hxhome');
  fs.cpSync(samples, library, { recursive: true });
  const tempRoot = os.tmpdir().length <= 40 ? os.tmpdir() : '/tmp';
  const privateTemp = fs.mkdtempSync(path.join(tempRoot, tempPrefix));
  process.on('exit', () => fs.rmSync(privateTemp, { recursive: true, force: true }));
  process.env.TMPDIR = privateTemp;
  return { chromium, kvr, artifacts, work, library };
}

// Screenshots numbered in the order taken, into the artifact folder.
export function screenshots(artifacts) {
  let step = 0;
  return async (page, name) => {
    step += 1;
    const file = path.join(artifacts, String(step).padStart(2, '0') + '-' + name + '.png');
    await page.screenshot({ path: file, fullPage: true });
    console.log('screenshot', file);
    return file;
  };
}

// A picture's pixels (RGBA, rows top to bottom) as the page's browser
// decodes it, from any source an image takes.
export async function pixelsOf(page, source) {
  return page.evaluate(async (src) => {
    const image = new Image();
    image.src = src;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return { width: canvas.width, height: canvas.height, data: Array.from(context.getImageData(0, 0, canvas.width, canvas.height).data) };
  }, source);
}

// A PNG file's pixels, decoded by the same browser.
export async function filePixels(page, file) {
  return pixelsOf(page, 'data:image/png;base64,' + fs.readFileSync(file).toString('base64'));
}

// How many pixels of two pictures of one size differ in colour.
export function differingPixels(a, b) {
  assert.equal(a.width, b.width);
  assert.equal(a.height, b.height);
  let n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    if (a.data[i] !== b.data[i] || a.data[i + 1] !== b.data[i + 1] || a.data[i + 2] !== b.data[i + 2]) n += 1;
  }
  return n;
}
