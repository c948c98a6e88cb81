// The studio's Design view as a user meets it, in Debian's Chromium driven
// by Playwright: a shipped scene opened, one of its keys changed (the
// picture through the plug-in changes) and the change undone (the picture
// is the one before); then a new scene of two cards with three keys each,
// saved into the user's library ($XDG_DATA_HOME/kvr of this test), played
// by `kvr render --scene NAME` into the same picture as the view shows,
// pixel for pixel, and its files dumped and built back to the same bytes.
// Screenshots go to the artifact folder (designer.png is the README's).
//
// usage: node design_browser_test.mjs <kvr program> <artifact folder> <sample library>
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserPath, browserTest, differingPixels, filePixels, pixelsOf, screenshots } from './browser_setup.mjs';

const { chromium, kvr, artifacts, work, library } = await browserTest('design_browser_test.mjs', 'kvr-design-');
const dataHome = path.join(work, 'data');
fs.mkdirSync(dataHome);
const env = { ...process.env, XDG_CACHE_HOME: path.join(work, 'cache'), XDG_DATA_HOME: dataHome, HXHOME: library };
const shot = screenshots(artifacts);

function startStudio() {
  const child = spawn(kvr, ['studio'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => process.stderr.write('[studio] ' + d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the studio printed no address: ' + output)), 15000);
    child.stdout.on('data', (d) => {
      output += d;
      const url = /open (http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      if (url) {
        clearTimeout(timer);
        resolve({ child, url: url[1] });
      }
    });
    child.on('exit', (code) => reject(new Error('the studio ended at once with status ' + code + ': ' + output)));
  });
}

const shownPixels = async (page) => pixelsOf(page, await page.getAttribute('#design-preview', 'src'));

// Waits for the full-quality picture of field `field` newer than `after`.
async function fullPicture(page, field, after) {
  try {
    await page.waitForFunction(([f, seq]) => {
      const image = document.getElementById('design-preview');
      return image.dataset.full === 'true' && image.dataset.field === String(f) && Number(image.dataset.seq) > seq &&
        document.getElementById('design-busy').hidden && image.complete && image.naturalWidth > 0;
    }, [field, after], { timeout: 30000 });
  } catch (e) {
    const state = await page.evaluate(() => ({ ...document.getElementById('design-preview').dataset, seq: design.seq,
      busy: document.getElementById('design-busy').hidden, error: document.getElementById('design-error').textContent,
      message: document.getElementById('message').textContent, field: page.field }));
    throw new Error('no full picture of field ' + field + ' after ' + after + ': ' + JSON.stringify(state));
  }
  return Number(await page.getAttribute('#design-preview', 'data-seq'));
}
const seqNow = async (page) => Number((await page.getAttribute('#design-preview', 'data-seq')) || 0);

async function setField(page, field) {
  const before = await seqNow(page);
  await page.locator('#design-field').evaluate((slider, f) => {
    slider.value = String(f);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
    slider.dispatchEvent(new Event('change', { bubbles: true }));
  }, field);
  return fullPicture(page, field, before);
}

async function fillNumber(page, selector, value) {
  await page.fill(selector, String(value));
  await page.dispatchEvent(selector, 'change');
}

// Double-clicks the track of `channel` of object `entry` at scene time `time`.
async function addKeyAt(page, entry, channel, time) {
  const track = page.locator(`#design-tracks rect.track[data-entry="${entry}"][data-channel="${channel}"]`);
  const box = await track.boundingBox();
  await track.dblclick({ position: { x: Math.min(box.width - 1, (time / 16.666666) * box.width), y: box.height / 2 } });
}

// Saves under the name in the name field once the check lets it.
async function saveAs(page, name) {
  await page.waitForFunction(() => !document.getElementById('design-save').disabled, null, { timeout: 30000 });
  await page.click('#design-save');
  try {
    await page.waitForSelector(`#design-saved[data-saved="${name}"]`, { timeout: 30000 });
  } catch (e) {
    throw new Error('not saved as ' + name + ': ' + (await page.textContent('#message')));
  }
}

const studio = await startStudio();
const browser = await chromium.launch({ executablePath: browserPath, env: { ...process.env },
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'] });
let failed = false;
const deadline = setTimeout(() => {
  console.error('the test took longer than 150 s');
  process.exit(1);
}, 150000);
try {
  const context = await browser.newContext({ viewport: { width: 1500, height: 1100 }, acceptDownloads: true, bypassCSP: true });
  const page = await context.newPage();
  page.on('pageerror', (e) => { console.error('page error:', e.stack || e.message); failed = true; });
  page.on('dialog', (d) => d.accept());
  await page.goto(studio.url);
  await page.waitForSelector('body[data-design-ready="true"]', { timeout: 20000 });
  await page.click('#design-toggle');
  // A smaller frame keeps the renders short.
  await page.evaluate(() => { page.state.size = '360x288'; page.state.frames = 10; });

  // A shipped scene: KVR9's scene 3.
  await page.selectOption('#design-from-deliverable', 'KVR9');
  await page.selectOption('#design-from-scene', '3');
  let seq = await seqNow(page);
  await page.click('#design-open');
  await page.waitForSelector('#design-objects button[data-entry="0"]');
  seq = await setField(page, 6);
  const original = await shownPixels(page);
  await shot(page, 'shipped-scene');
  // Saved unchanged, it is the installed scene file byte for byte.
  await page.fill('#design-name', 'copy-of-three');
  await saveAs(page, 'copy-of-three');
  assert.deepEqual(fs.readFileSync(path.join(dataHome, 'kvr', 'scenes', 'copy-of-three', 'copy-of-three.sce')),
    fs.readFileSync(path.join(library, 'programs', 'kvr', 'scenes', 'kvr9_03.sce')), 'an unchanged scene saves as it was');

  // One of its keys changed: the first key of a keyed channel that lies
  // after the cursor, its value moved by a large step.
  const dot = page.locator('#design-tracks circle.key:not(.constant)').last();
  await dot.dispatchEvent('pointerdown', { clientX: 0, clientY: 0 });
  await page.locator('#design-tracks').dispatchEvent('pointerup');
  await page.waitForSelector('#design-key-value');
  const keyTime = Number(await page.inputValue('#design-key-time'));
  const keyValue = Number(await page.inputValue('#design-key-value'));
  console.log('changing the key at', keyTime, 'from', keyValue);
  await fillNumber(page, '#design-key-value', keyValue + 2);
  seq = await fullPicture(page, 6, seq);
  const changed = await shownPixels(page);
  assert.ok(differingPixels(original, changed) > 100, 'the changed key changes the picture');
  await shot(page, 'key-changed');
  await page.click('#design-undo');
  seq = await fullPicture(page, 6, seq);
  assert.equal(differingPixels(original, await shownPixels(page)), 0, 'undo gives the picture before the change');
  await page.click('#design-redo');
  seq = await fullPicture(page, 6, seq);
  assert.equal(differingPixels(changed, await shownPixels(page)), 0, 'redo gives the changed picture again');

  // A new scene of two cards, three keys each.
  await page.click('#design-blank');
  await page.waitForFunction(() => document.getElementById('design-problems').textContent.includes('Cannot be saved'));
  assert.ok(await page.isDisabled('#design-save'), 'an empty scene cannot be saved');
  await page.click('button[data-add="card"]');
  await page.click('button[data-add="card"]');
  await page.waitForSelector('#design-objects button[data-entry="1"]');
  await page.selectOption('#design-source', '2');  // the second card shows clip B
  const keys = [
    { entry: 0, channel: 'heading', values: [0, 0.9, 1.6] },
    { entry: 1, channel: 'positionX', values: [0, -2.2, -5] },
  ];
  for (const k of keys) {
    await page.click(`#design-objects button[data-entry="${k.entry}"]`);
    await addKeyAt(page, k.entry, k.channel, 8);
    await page.waitForSelector('#design-key-value');
    await fillNumber(page, '#design-key-value', k.values[1]);
    await page.selectOption('#design-key-shape', 'tcb');
    await fillNumber(page, '[data-param="tension"]', 0.3);
    await addKeyAt(page, k.entry, k.channel, 16.666666);
    await page.waitForFunction(() => Number((document.getElementById('design-key-time') || {}).value) > 16.6);
    await fillNumber(page, '#design-key-value', k.values[2]);
    const count = await page.locator(`#design-tracks circle.key[data-entry="${k.entry}"][data-channel="${k.channel}"]`).count();
    assert.equal(count, 3, 'three keys on ' + k.channel);
  }
  await page.fill('#design-name', 'two-cards');
  await page.waitForFunction(() => !document.getElementById('design-save').disabled, null, { timeout: 10000 });
  seq = await setField(page, 6);
  const before = await shownPixels(page);
  // One more change, undone: the picture comes back.
  await addKeyAt(page, 0, 'pitch', 5);
  await fillNumber(page, '#design-key-value', 0.8);
  seq = await fullPicture(page, 6, seq);
  assert.ok(differingPixels(before, await shownPixels(page)) > 100, 'a pitched card looks different');
  await page.click('#design-undo');
  await page.click('#design-undo');
  seq = await fullPicture(page, 6, seq);
  assert.equal(differingPixels(before, await shownPixels(page)), 0, 'undo returns the previous picture');

  // The handle: the picture dragged 40 pixels to the right moves the first
  // card's origin by 40 pixels' worth at its depth (at rest: 7.2 across).
  await page.click('#design-objects button[data-entry="0"]');
  const box = await page.locator('#design-preview').boundingBox();
  const shownWidth = await page.evaluate(() => {
    const image = document.getElementById('design-preview');
    const r = image.getBoundingClientRect();
    return image.naturalWidth * Math.min(r.width / image.naturalWidth, r.height / image.naturalHeight);
  });
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 20, box.y + box.height / 2, { steps: 2 });
  await page.mouse.move(box.x + box.width / 2 + 40, box.y + box.height / 2, { steps: 2 });
  await page.mouse.up();
  const movedX = Number(await page.inputValue('#design-object input[data-channel="positionX"]'));
  assert.ok(Math.abs(movedX - (40 * 7.2) / shownWidth) < 1e-4, 'the handle moves by the picture\'s measure: ' + movedX);
  seq = await fullPicture(page, 6, seq);
  await page.click('#design-undo');
  seq = await fullPicture(page, 6, seq);
  assert.equal(differingPixels(before, await shownPixels(page)), 0, 'undo returns the picture before the drag');
  // The ring: Shift+drag a quarter turn anticlockwise about the card's
  // origin (marked on the picture) is a bank of minus a quarter turn.
  const origin = await page.evaluate(() => {
    const circle = document.querySelector('#design-ring circle');
    const stage = document.getElementById('design-stage').getBoundingClientRect();
    return { x: stage.left + Number(circle.getAttribute('cx')), y: stage.top + Number(circle.getAttribute('cy')),
      hidden: document.getElementById('design-ring').hidden };
  });
  assert.ok(!origin.hidden, 'the ring marks the chosen object');
  assert.ok(Math.abs(origin.x - (box.x + box.width / 2)) < 2, 'the ring is on the card\'s origin');
  await page.keyboard.down('Shift');
  await page.mouse.move(origin.x + 60, origin.y);
  await page.mouse.down();
  await page.mouse.move(origin.x + 42, origin.y - 42, { steps: 2 });
  await page.mouse.move(origin.x, origin.y - 60, { steps: 2 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const banked = Number(await page.inputValue('#design-object input[data-channel="bank"]'));
  assert.ok(Math.abs(banked + Math.PI / 2) < 1e-3, 'a quarter turn anticlockwise is a bank of -pi/2: ' + banked);
  seq = await fullPicture(page, 6, seq);
  await shot(page, 'turned');
  await page.click('#design-undo');
  seq = await fullPicture(page, 6, seq);
  assert.equal(differingPixels(before, await shownPixels(page)), 0, 'undo returns the picture before the turn');

  await saveAs(page, 'two-cards');
  seq = await setField(page, 7);
  const shown = await shownPixels(page);
  await page.locator('#design-tracks circle.key[data-entry="0"][data-channel="heading"][data-index="1"]')
    .dispatchEvent('pointerdown', { clientX: 0, clientY: 0 });
  await page.locator('#design-tracks').dispatchEvent('pointerup');
  await page.waitForSelector('#design-key-shape');
  const screenshot = await shot(page, 'two-cards');
  fs.copyFileSync(screenshot, path.join(artifacts, 'designer.png'));

  // The program plays the saved scene by name into the same picture.
  const frames = path.join(work, 'frames');
  execFileSync(kvr, ['render', 'pattern:bars', 'pattern:rings', '-d', 'KVR9', '--scene', 'two-cards', '--frames', '10',
    '--fps', '25', '--size', '360x288', '--fields', 'progressive', '--quality', '4', '--field-range', '7:1',
    '-o', frames + '/'], { env, stdio: 'inherit' });
  assert.equal(differingPixels(shown, await filePixels(page, path.join(frames, 'out_0008.png'))), 0,
    'kvr render --scene two-cards gives the picture the view shows');

  // Its files dump and build back to the same bytes.
  const own = path.join(dataHome, 'kvr', 'scenes', 'two-cards');
  const dumped = execFileSync(kvr, ['scene', 'dump', path.join(own, 'two-cards.sce'), '--objects', path.join(own, 'objects')], { env });
  const rebuilt = path.join(work, 'rebuilt');
  fs.mkdirSync(rebuilt);
  fs.writeFileSync(path.join(rebuilt, 'two-cards.json'), dumped);
  execFileSync(kvr, ['scene', 'build', '--scenes', rebuilt, '--objects', path.join(rebuilt, 'objects'),
    path.join(rebuilt, 'two-cards.json')], { env, stdio: 'inherit' });
  assert.deepEqual(fs.readFileSync(path.join(rebuilt, 'two-cards.sce')), fs.readFileSync(path.join(own, 'two-cards.sce')));
  const objects = fs.readdirSync(path.join(own, 'objects')).sort();
  assert.equal(objects.length, 2);
  assert.deepEqual(fs.readdirSync(path.join(rebuilt, 'objects')).sort(), objects);
  for (const o of objects) {
    assert.deepEqual(fs.readFileSync(path.join(rebuilt, 'objects', o)), fs.readFileSync(path.join(own, 'objects', o)), o);
  }
  // The saved description holds two entries of three keys each.
  const saved = JSON.parse(fs.readFileSync(path.join(own, 'two-cards.json'), 'utf8'));
  assert.equal(saved.entries.length, 2);
  assert.equal(saved.entries[0].heading.length, 3);
  assert.equal(saved.entries[1].positionX.length, 3);
  // The studio's gallery shows it; chosen, the page's command line names it.
  await page.click('#design-toggle');
  await page.waitForSelector('#user-gallery .thumb[data-user-scene="two-cards"]', { timeout: 10000 });
  await page.click('#user-gallery .thumb[data-user-scene="two-cards"]');
  await page.waitForFunction(() => document.getElementById('command').value.includes('--scene user:two-cards'), null,
    { timeout: 10000 });
  await shot(page, 'gallery');
  // kvr list names it.
  assert.match(execFileSync(kvr, ['list', 'KVR9'], { env }).toString(), /user:two-cards/);
  assert.ok(!failed, 'the page reported no error');
  console.log('design browser test passed');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  clearTimeout(deadline);
  await browser.close();
  // The studio stops in order (it removes its own folder in the temporary
  // one) before that is removed: waited for, at most 30 s.
  if (studio.child.exitCode === null && studio.child.signalCode === null) {
    const ended = new Promise((resolve) => studio.child.once('exit', resolve));
    studio.child.kill('SIGTERM');
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 30000))]);
  }
}
process.exit(failed ? 1 : 0);
