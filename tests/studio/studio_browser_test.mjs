// The studio as a user meets it: `kvr studio` started as from the
// terminal, its page in Debian's Chromium (the system browser, driven by
// Playwright), then a scene picked from the gallery, the light and the
// quality changed through the drawn panel, clip B uploaded, the field
// slider moved, the shown picture compared pixel for pixel with what the
// page's own `kvr render` command writes, and a short video exported and
// checked with ffprobe; a scene with a missing object shows its warning on
// the page. A screenshot of every step is kept in the artifact folder.
//
// usage: node studio_browser_test.mjs <kvr program> <artifact folder> <sample library>
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { browserPath, browserTest, differingPixels, filePixels, screenshots } from './browser_setup.mjs';

const { chromium, kvr, artifacts, work, library } = await browserTest('studio_browser_test.mjs', 'kvr-browser-');
// The studio reads a copy of the sample library in which one door of
// KVR9's scene 7 is missing.
fs.rmSync(path.join(library, 'programs/kvr/objects/kvr9_07_doorl.cob'));
const shot = screenshots(artifacts);
let sanitizerReported = false;

function startStudio() {
  const env = { ...process.env, XDG_CACHE_HOME: path.join(artifacts, 'cache'), HXHOME: library };
  const child = spawn(kvr, ['studio'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stderr.on('data', (d) => {
    process.stderr.write('[studio] ' + d);
    // A thread sanitizer build of kvr reports races on standard error.
    if (/ThreadSanitizer/.test(String(d))) sanitizerReported = true;
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the studio printed no address: ' + output)), 15000);
    child.stdout.on('data', (d) => {
      output += d;
      const url = /open (http:\/\/127\.0\.0\.1:\d+\/)/.exec(output);
      const temp = /temporary files in (\S+) until/.exec(output);
      if (url && temp) {
        clearTimeout(timer);
        resolve({ child, url: url[1], temp: temp[1] });
      }
    });
    child.on('exit', (code) => reject(new Error('the studio ended at once with status ' + code + ': ' + output)));
  });
}

// The shown picture's pixels, read back through a canvas.
async function shownPixels(page, id = 'preview') {
  return page.evaluate((which) => {
    const image = document.getElementById(which);
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    return { width: canvas.width, height: canvas.height, data: Array.from(data) };
  }, id);
}

async function waitForField(page, field) {
  await page.waitForFunction((f) => {
    const image = document.getElementById('preview');
    return image.dataset.field === String(f) && image.dataset.full === 'true' &&
      document.getElementById('busy').hidden && image.complete && image.naturalWidth > 0;
  }, field, { timeout: 20000 });
}

async function setField(page, field) {
  await page.locator('#field').evaluate((slider, f) => {
    slider.value = String(f);
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  }, field);
  await waitForField(page, field);
}

async function openPage(context, viewport) {
  const page = await context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  page.on('pageerror', (e) => { console.error('page error:', e.message); failedOnPage = true; });
  await page.goto(studio.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  return page;
}

async function waitForNewPreview(page, seq) {
  await page.waitForFunction((s) => Number(document.getElementById('preview').dataset.seq || 0) > s &&
    document.getElementById('busy').hidden, seq, { timeout: 45000 });
}

async function previewSeq(page) { return Number(await page.getAttribute('#preview', 'data-seq') || 0); }

// What the page says: the icon; a file dialog left unanswered (as one the
// user cancels) changes no clip; a failed upload's message stays through
// the previews that follow until the user acts; a preset of another kind
// is refused in words; the length's least is kept; a cancelled export is
// said as cancelled beside its button, not as a failure.
async function pageMessages(context) {
  const page = await openPage(context);
  const icon = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="icon"]');
    const response = await fetch(link.href);
    return { status: response.status, type: response.headers.get('Content-Type') };
  });
  assert.equal(icon.status, 200);
  assert.match(icon.type, /^image\/svg\+xml/);

  const clipA = await page.inputValue('#clip-a');
  await Promise.all([page.waitForEvent('filechooser'), page.selectOption('#clip-a', 'upload')]);
  assert.equal(await page.inputValue('#clip-a'), clipA, 'a dialog not answered leaves the clip in use shown');

  const junk = path.join(work, 'junk.mp4');
  fs.writeFileSync(junk, Buffer.alloc(4000, 0x5a));
  const seq = await previewSeq(page);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.selectOption('#clip-b', 'upload')]);
  await chooser.setFiles(junk);
  await page.waitForSelector('#message:not([hidden])', { timeout: 20000 });
  assert.match(await page.textContent('#message-text'), /junk\.mp4 cannot be decoded/);
  await waitForNewPreview(page, seq);
  await page.waitForTimeout(300);
  assert.equal(await page.isVisible('#message'), true, 'the upload\'s message outlives the next preview');
  assert.match(await page.textContent('#message-text'), /junk\.mp4/);
  assert.equal(await page.inputValue('#clip-b'), 'pattern:rings');
  await shot(page, 'upload-failed');
  await page.click('#full');
  await page.waitForSelector('#message', { state: 'hidden' });

  await page.setInputFiles('#preset-file', { name: 'noise.preset', mimeType: 'application/octet-stream',
    buffer: Buffer.from(Array.from({ length: 164 }, (_, i) => (i * 97 + 31) & 255)) });
  await page.waitForSelector('#message:not([hidden])');
  assert.match(await page.textContent('#message-text'), /noise\.preset is not a KVR9 preset: .*the settings are unchanged/);
  assert.equal(await page.locator('#panels-section option', { hasText: '(value' }).count(), 0);
  await page.click('#message-close');
  await page.waitForSelector('#message', { state: 'hidden' });

  await page.fill('#frames', '1');
  await page.dispatchEvent('#frames', 'change');
  assert.equal(await page.inputValue('#frames'), '2');
  await page.waitForFunction(() => document.getElementById('command').value.includes('--frames 2 '));
  await page.selectOption('#fields', 'tff');
  await page.fill('#frames', '1');
  await page.dispatchEvent('#frames', 'change');
  assert.equal(await page.inputValue('#frames'), '1', 'one interlaced frame is two fields');
  await page.waitForFunction(() => document.getElementById('command').value.includes('--frames 1 '));
  await page.selectOption('#fields', 'progressive');

  await page.fill('#frames', '3000');
  await page.dispatchEvent('#frames', 'change');
  await page.fill('#size', '320x256');
  await page.dispatchEvent('#size', 'change');
  await page.click('#export');
  await page.waitForFunction(() => /rendering field/.test(document.getElementById('export-text').textContent),
    null, { timeout: 20000 });
  await page.click('#cancel-export');
  await page.waitForSelector('#export-text.cancelled', { timeout: 20000 });
  assert.match(await page.textContent('#export-text'), /^Export cancelled after \d+ of 3000 fields/);
  assert.equal(await page.isVisible('#message'), false, 'a cancelled export is no failure');
  assert.equal(await page.isVisible('#download'), false);
  assert.equal(await page.isEnabled('#export'), true);
  await shot(page, 'export-cancelled');
  await page.close();
}

// The layout fits the window: no sideways scrolling, Export in reach,
// the stage in the export's shape.
async function layouts(context) {
  for (const viewport of [{ width: 1280, height: 720 }, { width: 414, height: 896 }]) {
    const page = await openPage(context, viewport);
    await page.waitForSelector('#gallery .thumb[data-ready="true"]', { timeout: 30000 });
    await page.waitForSelector('#timeline[data-ready="true"]', { timeout: 30000 });
    const name = viewport.width + 'x' + viewport.height;
    const wide = await page.evaluate(() => document.scrollingElement.scrollWidth - window.innerWidth);
    assert.ok(wide <= 0, `no sideways scrolling at ${name} (${wide} px too wide)`);
    if (viewport.width >= 1280) {
      const exportBox = await page.locator('#export').boundingBox();
      assert.ok(exportBox && exportBox.y + exportBox.height <= viewport.height, `Export is in view at ${name}`);
      const shown = await page.evaluate(() => [...document.querySelectorAll('#gallery .thumb')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom <= window.innerHeight && r.height > 0;
      }).length);
      assert.ok(shown >= 10, `the gallery shows ${shown} scenes at ${name}`);
      // Loops play in view; those out of view rest.
      await page.waitForFunction(() => document.querySelector('#gallery .thumb[data-scene="0"]').dataset.playing === 'true' &&
        document.querySelector('#gallery .thumb[data-scene="16"]').dataset.playing === 'false');
    }
    await page.locator('#export').scrollIntoViewIfNeeded();
    assert.equal(await page.locator('#export').isVisible(), true);
    await page.fill('#size', '1280x720');
    await page.dispatchEvent('#size', 'change');
    await page.waitForFunction(() => {
      const r = document.getElementById('stage').getBoundingClientRect();
      return Math.abs(r.width / r.height - 16 / 9) < 0.02;
    }, null, { timeout: 5000 });
    await page.evaluate(() => window.scrollTo(0, 0));
    await shot(page, 'layout-' + name);
    await page.close();
  }
}

// Keys as in editors, the timeline strip, undo, reset and the A/B swap;
// every control named for assistive technology.
async function editing(context) {
  const page = await openPage(context);
  const field = (f) => page.waitForFunction((n) => document.getElementById('preview').dataset.field === String(n) &&
    document.getElementById('field').value === String(n), f, { timeout: 45000 });
  await page.click('h1');  // the page has the keys
  await page.keyboard.press('Home');
  await field(0);
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  await field(2);
  await page.keyboard.press('End');
  await field(24);
  await page.keyboard.press('ArrowLeft');
  await field(23);
  await page.keyboard.press('Shift+ArrowLeft');
  await field(18);
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-label') === 'pause');
  await page.waitForFunction(() => !['18'].includes(document.getElementById('field').value));
  await page.keyboard.press('k');
  await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-label') === 'play');
  await page.keyboard.press('Home');
  await field(0);
  await page.keyboard.press('j');  // backwards from the first field: round to the last ones
  await page.waitForFunction(() => ['24', '23', '22'].includes(document.getElementById('field').value));
  await page.keyboard.press('k');
  await page.waitForFunction(() => document.getElementById('play').getAttribute('aria-label') === 'play');
  await page.keyboard.press('f');
  await page.waitForFunction(() => document.fullscreenElement && document.fullscreenElement.id === 'stage',
    null, { timeout: 5000 });
  await page.keyboard.press('f');
  await page.waitForFunction(() => !document.fullscreenElement, null, { timeout: 5000 });

  // The timeline strip: the whole transition, a click shows its field.
  await page.waitForSelector('#timeline[data-ready="true"]', { timeout: 30000 });
  const fields = (await page.getAttribute('#timeline', 'data-fields')).split(',').map(Number);
  assert.ok(fields.length >= 4, 'the strip shows several fields: ' + fields);
  assert.equal(fields[0], 0);
  assert.equal(fields[fields.length - 1], 24);
  const strip = await page.locator('#timeline').boundingBox();
  await page.mouse.click(strip.x + strip.width * 0.75, strip.y + strip.height / 2);
  await field(18);
  await shot(page, 'timeline-clicked');

  // Undo (Z, Ctrl+Z, the button) and reset.
  const command = () => page.inputValue('#command');
  const commandHas = (part, yes) => page.waitForFunction(([p, y]) =>
    document.getElementById('command').value.includes(p) === y, [part, yes], { timeout: 10000 });
  assert.equal(await page.isDisabled('#undo'), true);
  const lightMode = '#settings-panel [data-label="Light mode"] select';
  await page.selectOption(lightMode, { label: 'Flat' });
  await commandHas('--light flat', true);
  await page.selectOption('#quality', { index: 0 });
  await commandHas('--quality off', true);
  await page.click('h1');
  await page.keyboard.press('z');
  await commandHas('--quality off', false);
  assert.match(await command(), /--light flat/);
  await page.keyboard.press('Control+z');
  await commandHas('--light flat', false);
  await page.waitForFunction((s) => document.querySelector(s).selectedOptions[0].textContent === 'Per pixel', lightMode);
  assert.equal(await page.isDisabled('#undo'), true);
  await page.selectOption('#scene-panel [data-label="Mirror"] select', { index: 1 });
  await commandHas('--mirror', true);
  await page.click('#reset');
  await commandHas('--mirror', false);
  await page.click('#undo');
  await commandHas('--mirror', true);
  await page.click('#reset');
  await commandHas('--mirror', false);

  // A/B swap, undone.
  await page.click('#swap');
  await page.waitForFunction(() => document.getElementById('command').value.startsWith('kvr render pattern:rings pattern:bars '));
  assert.equal(await page.inputValue('#clip-a'), 'pattern:rings');
  assert.equal(await page.inputValue('#clip-b'), 'pattern:bars');
  await page.click('h1');
  await page.keyboard.press('z');
  await page.waitForFunction(() => document.getElementById('command').value.startsWith('kvr render pattern:bars pattern:rings '));

  // Compare: the settings held on the left, the changed ones beside them.
  await page.keyboard.press('Home');
  await field(0);
  await page.keyboard.press('ArrowRight');
  await field(1);
  const before = await shownPixels(page);
  await page.click('#compare');
  await page.waitForFunction(() => document.getElementById('preview-held').dataset.field === '1' &&
    document.getElementById('busy').hidden);
  assert.equal(differingPixels(await shownPixels(page, 'preview-held'), before), 0, 'the held side is the field as it was');
  const seqBefore = await previewSeq(page);
  await page.click('#gallery .thumb[data-scene="5"]');
  await commandHas('--scene 6', true);
  await waitForNewPreview(page, seqBefore);
  const changed = await shownPixels(page);
  assert.ok(differingPixels(changed, before) > 100, 'the other scene shows beside the held one');
  assert.equal(differingPixels(await shownPixels(page, 'preview-held'), before), 0);
  await shot(page, 'compare');
  await page.click('#compare');
  await page.waitForSelector('#preview-held', { state: 'hidden' });

  // The background clip's list sits beside the background button.
  await page.selectOption('#settings-panel [data-label="Background"] select', { index: 2 });
  await page.waitForSelector('#background-clip-row:not([hidden])');
  assert.equal(await page.evaluate(() => {
    const row = document.getElementById('background-clip-row');
    const before = row.previousElementSibling;
    return before && before.querySelector('button') !== null && row.parentElement.closest('#settings-panel') !== null;
  }), true);
  await shot(page, 'background-clip');

  // A further view takes the studio's place and gives it back.
  await page.evaluate(() => {
    const section = document.createElement('section');
    section.className = 'view';
    section.id = 'other-view';
    section.textContent = 'another view';
    document.body.append(section);
    window.kvrStudio.addView('Other', section);
  });
  await page.click('#views button:has-text("Other")');
  await page.waitForSelector('#other-view:not([hidden])');
  assert.equal(await page.isVisible('main'), false);
  await page.click('#views button:has-text("Studio")');
  await page.waitForSelector('#other-view', { state: 'hidden' });
  assert.equal(await page.isVisible('#preview'), true);

  // Every control named; no access key twice.
  const snapshot = await page.accessibility.snapshot({ interestingOnly: true });
  const unnamed = [];
  const walk = (node) => {
    if (['button', 'combobox', 'slider', 'textbox', 'checkbox', 'radio', 'spinbutton', 'link'].includes(node.role) &&
        !(node.name || '').trim()) unnamed.push(node.role);
    for (const child of node.children || []) walk(child);
  };
  walk(snapshot);
  assert.deepEqual(unnamed, [], 'every control has a name');
  const keys = await page.evaluate(() => [...document.querySelectorAll('[accesskey]')].map((e) => e.accessKey.toLowerCase()));
  assert.equal(new Set(keys).size, keys.length, 'no access key twice: ' + keys);
  await page.close();
}

let failedOnPage = false;
const studio = await startStudio();
console.log('studio at', studio.url, 'with its files in', studio.temp);
assert.ok(fs.existsSync(studio.temp), 'the studio made its temporary directory');
const browser = await chromium.launch({
  executablePath: browserPath,
  env: { ...process.env },
  args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
});
let failed = false;
try {
  const context = await browser.newContext({ viewport: { width: 1500, height: 1000 }, acceptDownloads: true,
    bypassCSP: true });  // Playwright's waiting evaluates strings, which the page's policy forbids
  const page = await context.newPage();
  page.on('pageerror', (e) => { console.error('page error:', e.message); failed = true; });
  await page.goto(studio.url);
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  await page.locator('#gallery .thumb').first().waitFor();
  await shot(page, 'opened');

  // The deliverable, then a scene from its gallery.
  await page.click('#deliverables button[data-name="KVR8"]');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .thumb').length === 10);
  await page.waitForSelector('#gallery .thumb[data-scene="3"][data-ready="true"]', { timeout: 30000 });
  await page.click('#gallery .thumb[data-scene="3"]');
  await page.waitForFunction(() => {
    const scene = document.querySelector('#scene-panel select[data-index="0"]');
    return scene && scene.value === '3';
  });
  assert.equal(await page.getAttribute('#gallery .thumb[data-scene="3"]', 'aria-pressed'), 'true');
  await shot(page, 'scene-picked');

  // Light and quality through the drawn panel: light mode "flat" disables
  // the intensity slider by the plug-in's own rule.
  const lightMode = page.locator('#settings-panel [data-label="Light mode"] select');
  const intensity = page.locator('#settings-panel [data-label="Light intensity"] input');
  assert.equal(await intensity.isDisabled(), false);
  await lightMode.selectOption({ label: 'Flat' });
  await page.waitForFunction(() =>
    document.querySelector('#settings-panel [data-label="Light intensity"] input').disabled);
  assert.equal(await page.locator('#settings-panel [data-label="Light position"] select').isDisabled(), false);
  await page.selectOption('#quality', { index: 3 });
  await page.fill('#frames', '10');
  await page.dispatchEvent('#frames', 'change');
  await page.fill('#size', '320x256');
  await page.dispatchEvent('#size', 'change');
  await page.check('#full');
  await page.waitForFunction(() => {
    const c = document.getElementById('command').value;
    return c.includes('--light flat') && c.includes('--quality 16') && c.includes('--size 320x256') &&
      c.includes('--scene 4') && c.includes('--frames 10');
  }, null, { timeout: 10000 });
  await shot(page, 'light-and-quality');

  // Clip B uploaded from the browser: a short video made with FFmpeg.
  const clip = path.join(work, 'clip-b.mp4');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x256:rate=25', '-frames:v', '12',
    '-pix_fmt', 'yuv420p', clip]);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.selectOption('#clip-b', 'upload')]);
  await chooser.setFiles(clip);
  const ownLoops = page.waitForRequest((r) => /\/api\/thumb\?deliverable=KVR8&scene=\d+&a=pattern%3Abars&b=upload%3A/.test(r.url()),
    { timeout: 20000 });
  await page.waitForFunction(() => document.getElementById('command').value.includes(' clip-b.mp4 '), null,
    { timeout: 20000 });
  assert.match(await page.textContent('#status'), /uploaded clip-b\.mp4/);
  await ownLoops;  // the gallery shows the user's own clips
  await page.waitForSelector('#gallery .thumb[data-scene="0"][data-ready="true"]', { timeout: 30000 });
  assert.match(await page.textContent('#gallery-description'), /^KVR8: 10 scenes \(/);
  await shot(page, 'clip-uploaded');

  // The slider: another field is another picture.
  await setField(page, 3);
  const early = await shownPixels(page);
  await setField(page, 7);
  const later = await shownPixels(page);
  assert.equal(later.width, 320);
  assert.equal(later.height, 256);
  assert.ok(differingPixels(early, later) > 1000, 'fields 3 and 7 look different');
  await shot(page, 'field-7');

  // Play runs through the fields; a second press stops it.
  await page.click('#play');
  await page.waitForFunction(() => ['8', '9'].includes(document.getElementById('preview').dataset.field));
  await page.waitForFunction(() => document.getElementById('preview').dataset.field === '1', null, { timeout: 10000 });
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('play').textContent === '▶');

  // The same field from the command the page shows, as PNG frames.
  const command = await page.inputValue('#command');
  console.log('command:', command);
  assert.match(command, /^kvr render /);
  const frames = path.join(work, 'frames');
  fs.mkdirSync(frames);
  const line = command.replace(/^kvr /, "'" + kvr + "' ").replace(/ -o \S+$/, ' -o ' + frames + '/');
  execFileSync('bash', ['-c', line], { cwd: work, stdio: 'inherit' });
  const written = await filePixels(page, path.join(frames, 'out_0008.png'));
  assert.equal(written.width, later.width);
  assert.equal(written.height, later.height);
  assert.equal(differingPixels(written, later), 0, 'the shown field is the field kvr render writes');

  // A short video, its progress, its download.
  await page.selectOption('#format', 'mp4');
  await page.click('#export');
  await page.waitForSelector('#download:not([hidden])', { timeout: 60000 });
  assert.equal(await page.locator('#export-progress').evaluate((p) => p.value), 1);
  await shot(page, 'exported');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  const video = path.join(work, 'studio.mp4');
  await download.saveAs(video);
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=codec_type,width,height,nb_read_frames', '-of', 'json', video]).toString());
  const stream = probe.streams[0];
  assert.equal(stream.codec_type, 'video');
  assert.equal(stream.width, 320);
  assert.equal(stream.height, 256);
  assert.equal(Number(stream.nb_read_frames), 10);

  // KVR7 plays two scenes: the gallery picks either, and its loops show
  // each scene beside the one the other slot holds, as it will render.
  const thumbAsked = [];
  page.on('request', (r) => { if (r.url().includes('/api/thumb?deliverable=KVR7')) thumbAsked.push(r.url()); });
  await page.click('#deliverables button[data-name="KVR7"]');
  await page.waitForSelector('#scene-target:not([hidden])');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .thumb[data-ready="true"]').length > 0,
    null, { timeout: 30000 });
  assert.ok(thumbAsked.some((u) => /&slot=1&other=1(&|$)/.test(u)), 'first-scene loops beside the second scene');
  await page.check('#scene-target input[value="2"]');
  await page.waitForFunction(() => document.querySelector('#gallery .thumb[data-scene="5"]').title.includes('after scene 1'));
  await page.click('#gallery .thumb[data-scene="5"]');
  await page.waitForFunction(() => {
    const second = document.querySelector('#scene-panel select[data-index="2"]');
    return second && second.value === '5' && document.getElementById('command').value.includes('--scene2 6');
  }, null, { timeout: 10000 });
  assert.equal(await page.inputValue('#scene-panel select[data-index="0"]'), '0');
  assert.equal(await page.textContent('#gallery .thumb[data-scene="5"] .badge'), '2');
  assert.ok(thumbAsked.some((u) => /scene=5&slot=2&other=0(&|$)/.test(u)), 'second-scene loops after the first scene');
  await page.check('#scene-target input[value="1"]');
  await page.waitForFunction(() => document.querySelector('#gallery .thumb[data-scene="2"][data-ready="true"]') &&
    document.querySelector('#gallery .thumb[data-scene="2"]').title.includes('then scene 6'), null, { timeout: 30000 });
  assert.ok(thumbAsked.some((u) => /scene=2&slot=1&other=5(&|$)/.test(u)), 'the chosen second scene is in the loops');
  await page.check('#scene-target input[value="2"]');
  await shot(page, 'second-scene');

  // A scene with a missing object: the page says which file and what the
  // transition shows of it; another scene takes the warning away.
  await page.click('#deliverables button[data-name="KVR9"]');
  await page.waitForFunction(() => document.querySelectorAll('#gallery .thumb').length === 17);
  await page.click('#gallery .thumb[data-scene="6"]');
  await page.waitForSelector('#scene-check.warning:not([hidden])', { timeout: 10000 });
  assert.match(await page.textContent('#scene-check'),
    /KVR9 scene 7 .*kvr9_07_doorl\.cob does not exist: the transition shows nothing of this object/);
  await shot(page, 'scene-warning');
  await page.click('#gallery .thumb[data-scene="5"]');
  await page.waitForSelector('#scene-check', { state: 'hidden', timeout: 10000 });
  await page.click('#deliverables button[data-name="KVR7"]');
  await page.waitForSelector('#scene-target:not([hidden])');

  // A render that fails is told in words, and the studio goes on.
  await page.fill('#size', '5000x5000');
  await page.dispatchEvent('#size', 'change');
  await page.waitForSelector('#message:not([hidden])');
  assert.match(await page.textContent('#message'), /size/);
  await shot(page, 'error-shown');
  await page.fill('#size', '320x256');
  await page.dispatchEvent('#size', 'change');
  await page.waitForSelector('#message', { state: 'hidden' });
  await setField(page, 7);
  await page.close();

  await pageMessages(context);
  await layouts(context);
  await editing(context);
  await context.close();
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await browser.close();
}

// Ctrl-C: the studio stops and takes its temporary directory with it.
const ended = new Promise((resolve) => studio.child.on('exit', (code, signal) => resolve({ code, signal })));
studio.child.kill('SIGINT');
const end = await ended;
if (end.code !== 0) {
  console.error('the studio ended with', end);
  failed = true;
}
if (failedOnPage) failed = true;
if (sanitizerReported) {
  console.error('the thread sanitizer reported a fault in the studio');
  failed = true;
}
if (fs.existsSync(studio.temp)) {
  console.error('the studio left its temporary directory', studio.temp);
  failed = true;
}
if (!failed) fs.rmSync(work, { recursive: true, force: true });
console.log(failed ? 'FAILED' : 'passed');
process.exit(failed ? 1 : 0);
