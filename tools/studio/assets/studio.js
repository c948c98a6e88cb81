// The studio's page: draws the plug-in's panels as the server describes
// them, keeps the settings block the panels write, and asks the server for
// previews, gallery loops and exports.
'use strict';

const $ = (id) => document.getElementById(id);
const view = Math.random().toString(36).slice(2);  // this page's preview queue

const page = {
  info: null,
  offer: null,
  deliverable: null,   // the server's answer for the deliverable: panels and block
  state: {
    deliverable: 'KVR9', block: '', quality: 1, a: 'pattern:bars', b: 'pattern:rings',
    tile: '', background: 'pattern:checker',
    frames: 25, fps: '25', size: '720x576', fields: 'progressive', format: 'mp4',
  },
  uploads: [],          // {id, name}
  field: 12,
  previewSeq: 0,
  playing: false,
  thumbTimer: null,
  thumbUrls: [],        // the gallery's pictures, released with it
  thumbFrame: 0,
  direction: 1,         // of play: 1 forwards, -1 backwards
  history: [],          // snapshots before each change, for undo
  held: null,           // the settings compared with, or null
};

// ---- Talking to the server ---------------------------------------------------------

class StudioError extends Error {}

async function call(method, path, body, raw) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    if (raw) {
      options.body = body;
      options.headers['Content-Type'] = 'application/octet-stream';
    } else {
      options.body = JSON.stringify(body);
      options.headers['Content-Type'] = 'application/json';
    }
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (e) {
    throw new StudioError('the studio does not answer (has it stopped?)');
  }
  if (response.status === 409) return null;  // replaced by a newer request
  const type = response.headers.get('Content-Type') || '';
  if (!response.ok) {
    let text = response.statusText;
    if (type.startsWith('application/json')) text = (await response.json()).error || text;
    throw new StudioError(text);
  }
  return response;
}

async function callJson(method, path, body) {
  const response = await call(method, path, body);
  return response ? response.json() : null;
}

// The message box keeps what went wrong until it is fixed or the user
// acts: a preview's error goes when a preview succeeds again (the
// settings were put right), any other (an upload, a preset, a panel
// change) when the user next clicks or types, or closes it.
function showError(error, kind = 'action') {
  const box = $('message');
  if (!error) {
    box.hidden = true;
    $('message-text').textContent = '';
    delete box.dataset.kind;
    return;
  }
  box.hidden = false;
  box.dataset.kind = kind;
  box.dataset.shownAt = String(performance.now());
  $('message-text').textContent = error instanceof StudioError ? error.message : 'Something went wrong: ' + error;
}

// Clears the message when it is of `kind`.
function clearError(kind) {
  if ($('message').dataset.kind === kind) showError(null);
}

function userActs(event) {
  const box = $('message');
  if (box.hidden || box.dataset.kind !== 'action' || box.contains(event.target)) return;
  showError(null);
}

function status(text) { $('status').textContent = text; }

// ---- Deliverables and the gallery ---------------------------------------------------

function drawDeliverables() {
  const nav = $('deliverables');
  nav.textContent = '';
  for (const offer of page.info.deliverables) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = offer.name;
    button.dataset.name = offer.name;
    button.setAttribute('aria-pressed', String(offer.name === page.state.deliverable));
    button.addEventListener('click', () => chooseDeliverable(offer.name));
    nav.append(button);
  }
}

async function chooseDeliverable(name) {
  showError(null);
  let answer;
  try {
    answer = await callJson('GET', '/api/deliverable?name=' + encodeURIComponent(name));
  } catch (e) {
    showError(e);
    return;
  }
  page.offer = page.info.deliverables.find((o) => o.name === name);
  page.state.deliverable = name;
  page.history = [];
  $('undo').disabled = true;
  if (page.held) toggleCompare();
  page.state.quality = answer.quality;
  page.state.tile = '';
  for (const b of $('deliverables').children) b.setAttribute('aria-pressed', String(b.dataset.name === name));
  const quality = $('quality');
  quality.textContent = '';
  page.offer.quality.forEach((q, i) => quality.add(new Option(q.word === 'off' ? 'off' : q.word + ' x ' + q.word + ' samples', i)));
  quality.value = String(page.state.quality);
  $('scene-target').hidden = !page.offer.twoScenes;
  drawGallery(answer.sceneNames);
  takePanels(answer);
  refresh();
}

function sceneElements() {
  return page.deliverable.scene.elements.filter((e) => e.kind === 'popup' && e.label === page.deliverable.scene.elements[0].label);
}

function drawGallery(names) {
  const gallery = $('gallery');
  if (thumbsInView) thumbsInView.disconnect();
  $('gallery-description').textContent = describeDeliverable(page.offer, names);
  for (const b of $('deliverables').children) {
    if (b.dataset.name === page.offer.name) b.title = describeDeliverable(page.offer, names);
  }
  for (const url of page.thumbUrls) URL.revokeObjectURL(url);
  page.thumbUrls = [];
  gallery.textContent = '';
  names.forEach((name, index) => {
    const thumb = document.createElement('button');
    thumb.type = 'button';
    thumb.className = 'thumb';
    thumb.dataset.scene = String(index);
    thumb.title = (index + 1) + ' ' + name;
    const loop = document.createElement('div');
    loop.className = 'loop';
    const caption = document.createElement('div');
    caption.className = 'caption';
    caption.textContent = (index + 1) + ' ' + name;
    thumb.append(loop, caption);
    thumb.addEventListener('click', () => pickScene(index));
    gallery.append(thumb);
    if (thumbsInView) thumbsInView.observe(thumb);
  });
  page.galleryKey = null;  // takePanels() marks the chosen scenes and loads the loops
}

// What the gallery's loops show: with two scenes a field, each scene in
// the slot being chosen beside the scene the other slot holds, as it will
// be rendered.
// With the user's own clips once one is loaded, the patterns before.
function galleryScenes() {
  const deliverable = page.state.deliverable;
  const own = !page.state.a.startsWith('pattern:') || !page.state.b.startsWith('pattern:');
  const clips = own ? '&a=' + encodeURIComponent(page.state.a) + '&b=' + encodeURIComponent(page.state.b) : '';
  if (!page.offer || !page.offer.twoScenes) return { deliverable, key: deliverable + clips, query: clips };
  const scenes = sceneElements();
  const slot = Number(document.querySelector('input[name=target]:checked').value);
  const other = scenes[slot === 1 ? Math.min(1, scenes.length - 1) : 0].value;
  return { deliverable, slot, other, key: deliverable + '/' + slot + '/' + other + clips,
    query: '&slot=' + slot + '&other=' + other + clips };
}

// Loads the loops again when what they show has changed.
function updateGalleryLoops() {
  const shown = galleryScenes();
  if (shown.key === page.galleryKey) return;
  page.galleryKey = shown.key;
  for (const thumb of $('gallery').children) {
    delete thumb.dataset.ready;
    thumb.querySelector('.loop').style.backgroundImage = '';
    const index = Number(thumb.dataset.scene);
    const name = thumb.querySelector('.caption').textContent.replace(/^\d+/, '').trim();
    thumb.title = (index + 1) + ' ' + (page.deliverable.sceneNames[index] || name) + (shown.slot
      ? (shown.slot === 1 ? ', then scene ' : ', after scene ') + (shown.other + 1) : '');
  }
  for (const url of page.thumbUrls) URL.revokeObjectURL(url);
  page.thumbUrls = [];
  loadThumbs(shown, $('gallery').children.length);
}

async function loadThumbs(shown, count) {
  const waiting = new Set([...Array(count).keys()]);
  while (waiting.size > 0 && page.galleryKey === shown.key) {
    for (const scene of [...waiting]) {
      if (page.galleryKey !== shown.key) return;
      let response;
      try {
        response = await fetch('/api/thumb?deliverable=' + shown.deliverable + '&scene=' + scene + shown.query);
      } catch (e) {
        return;
      }
      if (page.galleryKey !== shown.key) return;
      if (response.status === 200) {
        const url = URL.createObjectURL(await response.blob());
        page.thumbUrls.push(url);
        const thumb = $('gallery').querySelector('[data-scene="' + scene + '"] .loop');
        if (thumb) {
          thumb.style.backgroundImage = 'url(' + url + ')';
          thumb.parentElement.dataset.ready = 'true';
        }
        waiting.delete(scene);
      } else if (response.status !== 202 && response.status !== 429) {
        waiting.delete(scene);
      }
    }
    if (waiting.size > 0) await new Promise((r) => setTimeout(r, 700));
  }
}

// The loops play while they are in view, or under the pointer; the
// others rest on their middle picture.
function animateThumbs() {
  page.thumbFrame = (page.thumbFrame + 1) % 12;
  const x = (page.thumbFrame * 100 / 11) + '%';
  for (const thumb of document.querySelectorAll('#gallery .thumb')) {
    const playing = thumb.dataset.visible === 'true' || thumb.matches(':hover');
    thumb.dataset.playing = String(playing);
    thumb.querySelector('.loop').style.backgroundPosition = (playing ? x : (600 / 11) + '%') + ' 0';
  }
}

const thumbsInView = 'IntersectionObserver' in window ? new IntersectionObserver((entries) => {
  for (const entry of entries) entry.target.dataset.visible = String(entry.isIntersecting);
}) : null;

// What a deliverable holds, in a line: its number of scenes, how many a
// transition plays, its first scenes' names and what else it offers.
function describeDeliverable(offer, names) {
  const some = names.slice(0, 4).join(', ') + (names.length > 4 ? ', …' : '');
  return offer.name + ': ' + names.length + ' scenes' + (offer.twoScenes ? ', two in each transition' : '') +
    ' (' + some + ')' + (offer.background ? '; colour, tiled or clip backgrounds' : '') + '.';
}

function markGallery() {
  const scenes = sceneElements();
  for (const thumb of $('gallery').children) {
    const index = Number(thumb.dataset.scene);
    const marks = scenes.map((e, n) => (e.value === index ? n + 1 : 0)).filter((n) => n > 0);
    thumb.setAttribute('aria-pressed', String(marks.length > 0));
    thumb.querySelectorAll('.badge').forEach((b) => b.remove());
    if (scenes.length > 1) {
      for (const n of marks) {
        const badge = document.createElement('span');
        badge.className = 'badge';
        badge.textContent = String(n);
        thumb.querySelector('.caption').prepend(badge);
      }
    }
  }
}

async function pickScene(index) {
  const scenes = sceneElements();
  const which = page.offer.twoScenes ? Number(document.querySelector('input[name=target]:checked').value) - 1 : 0;
  const element = scenes[Math.min(which, scenes.length - 1)];
  await change('scene', { kind: 'choose', element: element.index, value: index });
}

// ---- The plug-in's panels -------------------------------------------------------------

function takePanels(answer) {
  page.deliverable = answer;
  page.state.block = answer.block;
  page.accessKeys = new Set();
  const clipRow = $('background-clip-row');
  $('panels-section').append(clipRow);  // out of the panel while it is drawn again
  drawPanel($('scene-panel'), 'scene', answer.scene);
  drawPanel($('settings-panel'), 'settings', answer.settings);
  // The background clip beside the background button.
  const backgroundButton = [...$('settings-panel').querySelectorAll('.element:not(.strip) button')].pop();
  if (backgroundButton) backgroundButton.closest('.element').after(clipRow);
  $('scene-panel').querySelector('legend').textContent = answer.scene.title;
  $('settings-panel').querySelector('legend').textContent = answer.settings.title;
  $('background-clip-row').hidden = answer.backgroundKind !== 2;
  if (answer.notes && answer.notes.length) status(answer.notes.join('; '));
  showSceneCheck(answer.sceneProblems || [], answer.sceneUnusable);
  if ($('gallery').children.length) {
    markGallery();
    updateGalleryLoops();
  }
}

// The scene and object files of the chosen scene that cannot be used, as
// the server checked them: a warning, or an error when the transition
// would show nothing of the scene.
function showSceneCheck(lines, unusable) {
  const box = $('scene-check');
  box.hidden = lines.length === 0;
  box.className = unusable ? 'error' : 'warning';
  box.textContent = (unusable ? 'This scene cannot be shown:\n' : 'Warning:\n') + lines.join('\n');
}

function drawPanel(fieldset, panel, model) {
  const box = fieldset.querySelector('.elements');
  const focused = document.activeElement && document.activeElement.dataset.index;
  const focusedPanel = document.activeElement && document.activeElement.dataset.panel;
  box.textContent = '';
  for (const e of model.elements) {
    const row = document.createElement('label');
    row.className = 'element' + (e.enabled ? '' : ' disabled') + (e.strip ? ' strip' : '');
    row.dataset.label = e.label;
    const name = document.createElement('span');
    name.textContent = e.label;
    let control;
    if (e.kind === 'popup') {
      control = document.createElement('select');
      e.items.forEach((text, i) => control.add(new Option(text, i)));
      if (e.value < 0 || e.value >= e.items.length) control.add(new Option('(value ' + e.value + ')', e.value));
      control.value = String(e.value);
      control.addEventListener('change', () => change(panel, { kind: 'choose', element: e.index, value: Number(control.value) }));
      if (e.images) {
        // The plug-in's list shows pictures: the chosen one beside the list.
        const icon = document.createElement('img');
        icon.className = 'icon';
        icon.alt = '';
        icon.src = e.images[e.value] || '';
        icon.hidden = !e.images[e.value];
        row.append(name, control, icon);
      }
    } else if (e.kind === 'slider') {
      control = document.createElement('input');
      control.type = 'range';
      control.min = e.min;
      control.max = e.max;
      control.value = e.value;
      const shown = document.createElement('output');
      shown.textContent = e.valueText;
      control.addEventListener('input', () => { shown.textContent = e.format.replace('%d', control.value).replace('%%', '%'); });
      control.addEventListener('change', () => change(panel, { kind: 'choose', element: e.index, value: Number(control.value) }));
      row.append(name, control, shown);
    } else if (e.kind === 'colour') {
      control = document.createElement('input');
      control.type = 'color';
      control.value = e.rgb;
      control.addEventListener('change', () => change(panel, { kind: 'colour', element: e.index, colour: control.value }));
    } else {
      control = document.createElement('button');
      control.type = 'button';
      // The strip's button is named for what it does here.
      control.textContent = e.strip ? 'Show this field at full quality' : e.label;
      name.textContent = '';
      control.addEventListener('click', () => pressButton(panel, e, control));
    }
    control.disabled = !e.enabled;
    control.dataset.index = String(e.index);
    control.dataset.panel = panel;
    control.setAttribute('aria-label', e.kind === 'button' || control.tagName === 'BUTTON' ? control.textContent : e.label);
    // Each access key once on the page: the first element that asks for it.
    const key = e.key ? e.key.toLowerCase() : '';
    if (key && !page.accessKeys.has(key)) {
      page.accessKeys.add(key);
      control.accessKey = key;
    }
    if (!row.children.length) row.append(name, control);
    box.append(row);
    if (focusedPanel === panel && focused === String(e.index) && e.enabled) control.focus();
  }
}

// The buttons: the preview strip's button renders the shown field at full
// quality; the background button opens what the background kind needs.
async function pressButton(panel, e, button) {
  if (e.strip) {
    renderPreview(true);
    return;
  }
  const kind = page.deliverable.backgroundKind;
  if (kind === 0) {
    // The picker opens where its button is.
    const picker = $('colour-picker');
    const at = button.getBoundingClientRect();
    picker.style.left = at.left + 'px';
    picker.style.top = at.bottom + 'px';
    picker.onchange = () => change(panel, { kind: 'press', element: e.index, colour: picker.value });
    picker.click();
  } else if (kind === 1) {
    const input = $('tile-file');
    input.value = '';
    input.onchange = async () => {
      const uploaded = await uploadFile(input.files[0]);
      if (!uploaded) return;
      page.state.tile = uploaded.id;
      await change(panel, { kind: 'press', element: e.index, tile: uploaded.id });
    };
    input.click();
  } else if (kind === 2) {
    page.state.background = $('background-clip').value;
    await change(panel, { kind: 'press', element: e.index, hostScene: true });
  }
}

let changing = Promise.resolve();
function change(panel, step) {
  // One change at a time, each from the block the one before it left.
  changing = changing.then(async () => {
    showError(null);
    const before = snapshot();
    try {
      const answer = await callJson('POST', '/api/panel', {
        deliverable: page.state.deliverable, block: page.state.block, panel, change: step,
      });
      if (!answer) return;
      answer.sceneNames = page.deliverable.sceneNames;
      if (answer.block !== before.block) {
        page.history.push(before);
        $('undo').disabled = false;
      }
      takePanels(answer);
      refresh();
    } catch (e) {
      showError(e);
    }
  });
  return changing;
}

// ---- Presets -------------------------------------------------------------------------------

async function savePreset() {
  showError(null);
  try {
    const response = await call('POST', '/api/preset/save', { deliverable: page.state.deliverable, block: page.state.block });
    const url = URL.createObjectURL(await response.blob());
    const link = document.createElement('a');
    link.href = url;
    link.download = 'studio-' + page.state.deliverable + '.preset';
    document.body.append(link);
    link.click();
    link.remove();
  } catch (e) {
    showError(e);
  }
}

async function loadPreset(file) {
  showError(null);
  try {
    const path = '/api/preset/load?deliverable=' + page.state.deliverable + '&block=' + page.state.block +
      '&name=' + encodeURIComponent(file.name);
    const response = await call('POST', path, file, true);
    const answer = await response.json();
    answer.sceneNames = page.deliverable.sceneNames;
    remember();
    takePanels(answer);
    status('loaded the preset ' + file.name);
    refresh();
  } catch (e) {
    showError(e);
  }
}

// ---- Clips ------------------------------------------------------------------------------------

function drawClipLists() {
  for (const [id, key] of [['clip-a', 'a'], ['clip-b', 'b'], ['background-clip', 'background']]) {
    const list = $(id);
    list.textContent = '';
    const start = page.info.start;
    if (key !== 'background') {
      const word = key === 'a' ? start.a : start.b;
      if (word.startsWith('start:')) list.add(new Option((key === 'a' ? start.aName : start.bName) + ' (given at start)', word));
    }
    for (const p of page.info.patterns) list.add(new Option(p.slice(8) + ' (pattern)', p));
    for (const u of page.uploads) list.add(new Option(u.name, u.id));
    list.add(new Option('Upload a file…', 'upload'));
    list.value = page.state[key];
  }
}

async function uploadFile(file) {
  if (!file) return null;
  if (file.size > page.info.uploadLimit) {
    showError(new StudioError(file.name + ' is larger than the upload limit of ' + page.info.uploadLimit + ' bytes'));
    return null;
  }
  status('uploading ' + file.name + '…');
  try {
    const answer = await sendWithProgress('/api/upload?name=' + encodeURIComponent(file.name), file, (part) => {
      status('uploading ' + file.name + ': ' + Math.round(part * 100) + ' %');
    });
    page.uploads.push({ id: answer.id, name: answer.name });
    status('uploaded ' + answer.name);
    drawClipLists();
    return answer;
  } catch (e) {
    status('');
    showError(e);
    return null;
  }
}

// fetch() tells nothing of an upload's progress; XMLHttpRequest does.
function sendWithProgress(path, file, progress) {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('POST', path);
    request.setRequestHeader('Content-Type', 'application/octet-stream');
    request.upload.onprogress = (e) => { if (e.lengthComputable) progress(e.loaded / e.total); };
    request.onerror = () => reject(new StudioError('the upload of ' + file.name + ' broke off'));
    request.onload = () => {
      let body = {};
      try { body = JSON.parse(request.responseText); } catch (e) { /* not JSON */ }
      if (request.status === 200) resolve(body);
      else reject(new StudioError(body.error || request.statusText));
    };
    request.send(file);
  });
}

function chooseClip(key, list) {
  if (list.value !== 'upload') {
    remember();
    page.state[key] = list.value;
    refresh();
    return;
  }
  // The list goes back to the clip in use at once: a dialog the user
  // cancels changes nothing.
  list.value = page.state[key];
  const input = $('upload-file');
  input.value = '';
  input.onchange = async () => {
    const answer = await uploadFile(input.files[0]);
    if (answer) {
      remember();
      page.state[key] = answer.id;
      if (key === 'a' && answer.width && answer.height) {
        $('size').value = answer.width + 'x' + answer.height;
        if (answer.frameRate > 0) $('fps').value = String(Math.round(answer.frameRate * 1000) / 1000);
        readExportFields();
      }
    }
    list.value = page.state[key];
    refresh();
  };
  input.click();
}

// ---- Preview ---------------------------------------------------------------------------------

function fieldCount() { return page.state.frames * (page.state.fields === 'progressive' ? 1 : 2); }

function updateSlider() {
  const slider = $('field');
  slider.max = String(Math.max(0, fieldCount() - 1));
  if (page.field > fieldCount() - 1) page.field = fieldCount() - 1;
  slider.value = String(page.field);
  $('field-text').textContent = 'field ' + page.field + ' / ' + (fieldCount() - 1);
  slider.setAttribute('aria-valuetext', 'field ' + page.field + ' of 0 to ' + (fieldCount() - 1));
  markTimeline();
  const seconds = page.state.frames / (Number(page.state.fps) || 25);
  $('length-text').textContent = '= ' + seconds.toFixed(2) + ' s';
}

async function renderPreview(forceFull) {
  const seq = ++page.previewSeq;
  const full = forceFull || $('full').checked;
  $('busy').hidden = false;
  const started = performance.now();
  try {
    // The transition's frames are decoded ahead from the shown one on, for
    // the next fields played or the slider's next positions.
    const ahead = page.state.frames;
    const response = await call('POST', '/api/preview', { ...page.state, field: page.field, full, view, ahead });
    if (seq !== page.previewSeq) return false;
    // Requests may reach the server out of order: the newest one, replaced
    // there by an older one that came in after it, is asked for again.
    if (!response) return renderPreview(forceFull);
    // Comparing: the same field with the held settings, beside it.
    const held = page.held
      ? await call('POST', '/api/preview', { ...page.state, ...page.held, field: page.field, full, view: view + '-held' })
      : null;
    if (seq !== page.previewSeq) return false;
    const image = $('preview');
    await Promise.all([showPicture(image, response), held ? showPicture($('preview-held'), held) : null]);
    if (held) $('preview-held').dataset.field = String(page.field);
    image.dataset.field = String(page.field);
    image.dataset.full = String(full);
    image.dataset.seq = String(seq);
    $('timing').textContent = (full ? 'full quality' : 'preview') + ', ' +
      (response.headers.get('X-Render-Milliseconds') || Math.round(performance.now() - started)) + ' ms';
    clearError('preview');
    return true;
  } catch (e) {
    if (seq === page.previewSeq) showError(e, 'preview');
    return false;
  } finally {
    if (seq === page.previewSeq) $('busy').hidden = true;
  }
}

async function showPicture(image, response) {
  const url = URL.createObjectURL(await response.blob());
  await new Promise((resolve) => {
    image.onload = resolve;
    image.onerror = resolve;
    const old = image.src;
    image.src = url;
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
  });
}

// Compare: the settings and clips as they are now are held and shown on
// the left, beside whatever is changed after; a second press ends it.
function toggleCompare() {
  const button = $('compare');
  if (page.held) {
    page.held = null;
    button.setAttribute('aria-pressed', 'false');
    $('stage').classList.remove('comparing');
    $('preview-held').hidden = true;
    $('held-caption').hidden = true;
    $('now-caption').hidden = true;
  } else {
    const s = page.state;
    page.held = { block: s.block, quality: s.quality, tile: s.tile, background: s.background, a: s.a, b: s.b };
    button.setAttribute('aria-pressed', 'true');
    $('stage').classList.add('comparing');
    $('preview-held').hidden = false;
    $('held-caption').hidden = false;
    $('now-caption').hidden = false;
    status('comparing: the settings held now on the left, your changes on the right');
  }
  renderPreview(false);
}

// Plays forwards (direction 1) or backwards (-1) from the shown field,
// round and round; play() alone toggles.
async function play(direction) {
  if (page.playing && direction === undefined) {
    stopPlaying();
    return;
  }
  page.direction = direction || 1;
  if (page.playing) return;  // the running loop takes the new direction
  page.playing = true;
  $('play').textContent = '❚❚';
  $('play').setAttribute('aria-label', 'pause');
  while (page.playing) {
    // At the transition's own rate, or as fast as the fields come.
    const rate = Number(page.state.fps) * (page.state.fields === 'progressive' ? 1 : 2);
    const due = performance.now() + (rate > 0 ? 1000 / rate : 40);
    page.field = (page.field + page.direction + fieldCount()) % fieldCount();
    updateSlider();
    const shown = await renderPreview(false);
    if (!shown && !$('message').hidden) break;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((r) => setTimeout(r, wait));
  }
  stopPlaying();
}

function stopPlaying() {
  page.playing = false;
  $('play').textContent = '▶';
  $('play').setAttribute('aria-label', 'play');
}

// Shows field `field` (kept within the transition), stopping play.
function showField(field) {
  stopPlaying();
  page.field = Math.max(0, Math.min(fieldCount() - 1, field));
  updateSlider();
  renderPreview(false);
}

// ---- The timeline strip: the whole transition under the preview ---------------------------

let timelineTimer = null;
function refreshTimeline() {
  clearTimeout(timelineTimer);
  timelineTimer = setTimeout(loadTimeline, 250);
}

async function loadTimeline() {
  const box = $('timeline');
  const count = Math.max(2, Math.min(fieldCount(), Math.floor((box.clientWidth || 600) / 64), 16));
  const width = Math.max(16, Math.min(240, Math.floor((box.clientWidth || 600) / count / 2) * 2));
  try {
    const response = await call('POST', '/api/timeline', { ...page.state, count, width, view });
    if (!response) return;
    const fields = (response.headers.get('X-Timeline-Fields') || '').split(',').filter((f) => f !== '').map(Number);
    const url = URL.createObjectURL(await response.blob());
    const strip = $('timeline-strip');
    const old = strip.src;
    strip.src = url;
    if (old.startsWith('blob:')) URL.revokeObjectURL(old);
    box.dataset.fields = fields.join(',');
    box.dataset.ready = 'true';
    markTimeline();
  } catch (e) {
    delete box.dataset.ready;  // the preview says what is wrong
  }
}

// The field a click on the strip at `x` (0 to 1) stands for: the whole
// transition spread over the strip.
function timelineField(x) { return Math.round(Math.max(0, Math.min(1, x)) * (fieldCount() - 1)); }

function markTimeline() {
  const mark = $('timeline-mark');
  const last = Math.max(1, fieldCount() - 1);
  mark.style.left = (100 * page.field / last) + '%';
}

// ---- Undo, reset, swap -------------------------------------------------------------------------

// What a settings change can change: undone by Z or Ctrl+Z.
function snapshot() {
  const s = page.state;
  return { deliverable: s.deliverable, block: s.block, quality: s.quality, tile: s.tile, background: s.background,
    a: s.a, b: s.b };
}

function remember() {
  page.history.push(snapshot());
  if (page.history.length > 100) page.history.shift();
  $('undo').disabled = false;
}

async function undo() {
  const before = page.history.pop();
  $('undo').disabled = page.history.length === 0;
  if (!before) {
    status('nothing to undo');
    return;
  }
  if (before.deliverable !== page.state.deliverable) {
    page.history.length = 0;
    $('undo').disabled = true;
    return;
  }
  Object.assign(page.state, before);
  $('quality').value = String(page.state.quality);
  drawClipLists();
  await describeBlock('undid the last change');
}

// Draws the panels for the block the page holds (after an undo or a reset).
async function describeBlock(said) {
  try {
    const answer = await callJson('POST', '/api/panel', {
      deliverable: page.state.deliverable, block: page.state.block, panel: 'settings',
    });
    if (!answer) return;
    answer.sceneNames = page.deliverable.sceneNames;
    takePanels(answer);
    status(said);
    refresh();
  } catch (e) {
    showError(e);
  }
}

async function resetToDefaults() {
  try {
    const answer = await callJson('GET', '/api/deliverable?name=' + encodeURIComponent(page.state.deliverable));
    remember();
    page.state.quality = answer.quality;
    page.state.tile = '';
    $('quality').value = String(page.state.quality);
    takePanels(answer);
    status('the settings are ' + page.state.deliverable + "'s defaults");
    refresh();
  } catch (e) {
    showError(e);
  }
}

function swapClips() {
  remember();
  [page.state.a, page.state.b] = [page.state.b, page.state.a];
  drawClipLists();
  status('clip A is now ' + $('clip-a').selectedOptions[0].textContent + ', clip B ' +
    $('clip-b').selectedOptions[0].textContent);
  refresh();
}

// ---- Keyboard ---------------------------------------------------------------------------------------

// Keys as in video editors. A key typed into a text box or a list, or
// one a slider takes itself, stays with it.
function onKey(event) {
  if (document.querySelector('main').hidden) return;  // another view has the keys
  const target = event.target;
  const tag = target.tagName;
  const typing = tag === 'TEXTAREA' || tag === 'SELECT' ||
    (tag === 'INPUT' && !['checkbox', 'radio', 'range', 'button', 'color', 'file'].includes(target.type));
  if (typing || event.altKey) return;
  const slider = tag === 'INPUT' && target.type === 'range';
  const key = event.key;
  const undoKey = (key === 'z' || key === 'Z') && !event.shiftKey;
  if (event.ctrlKey || event.metaKey) {
    if (undoKey) {
      event.preventDefault();
      undo();
    }
    return;
  }
  const step = event.shiftKey ? 5 : 1;
  let handled = true;
  if (key === ' ' || key === 'Spacebar') play();
  else if (key === 'k' || key === 'K') stopPlaying();
  else if (key === 'l' || key === 'L') play(1);
  else if (key === 'j' || key === 'J') play(-1);
  else if (key === 'f' || key === 'F') toggleFullscreen();
  else if (undoKey) undo();
  else if (slider) handled = false;  // its own arrows, Home and End
  else if (key === 'ArrowRight') showField(page.field + step);
  else if (key === 'ArrowLeft') showField(page.field - step);
  else if (key === 'Home') showField(0);
  else if (key === 'End') showField(fieldCount() - 1);
  else handled = false;
  if (handled) event.preventDefault();
}

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else {
    $('stage').requestFullscreen().catch((e) => status('full screen is not available: ' + e.message));
  }
}

// The stage has the export's shape, so that the clips keep theirs.
function shapeStage() {
  const match = /^(\d+)x(\d+)$/.exec(page.state.size);
  const ratio = match && Number(match[2]) > 0 ? Number(match[1]) / Number(match[2]) : 5 / 4;
  $('stage').style.setProperty('--ratio', String(ratio));
}

// ---- Export and the command line -----------------------------------------------------------

// The length's least: two fields, that is two progressive frames or one
// interlaced one. The box shows the length sent.
function lengthMinimum() { return $('fields').value === 'progressive' ? 2 : 1; }

function readExportFields() {
  const frames = $('frames');
  frames.min = String(lengthMinimum());
  const asked = Math.round(Number(frames.value));
  page.state.frames = Math.max(lengthMinimum(), Math.min(100000, Number.isFinite(asked) && frames.value !== '' ? asked : 25));
  if (frames.value !== String(page.state.frames)) frames.value = String(page.state.frames);
  page.state.fps = $('fps').value.trim();
  page.state.size = $('size').value.trim();
  page.state.fields = $('fields').value;
  page.state.format = $('format').value;
}

async function updateCommand() {
  try {
    const answer = await callJson('POST', '/api/command', page.state);
    if (!answer) return;
    $('command').value = answer.command;
    $('command-note').textContent = answer.preset
      ? 'The settings hold values no option gives: save the preset as ' + answer.preset + ' next to the command.'
      : '';
  } catch (e) {
    $('command').value = '';
    $('command-note').textContent = e.message;
  }
}

// What became of an export is said beside its button: done, failed (as
// an error, brought into view) or cancelled (not a failure).
function exportSays(text, kind) {
  const line = $('export-text');
  line.textContent = text;
  line.className = kind || '';
  line.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  if (kind === 'error' || kind === 'cancelled') line.scrollIntoView({ block: 'nearest' });
}

async function startExport() {
  const button = $('export');
  const bar = $('export-progress');
  const link = $('download');
  const cancel = $('cancel-export');
  link.hidden = true;
  exportSays('');
  try {
    const answer = await callJson('POST', '/api/export', page.state);
    button.disabled = true;
    bar.hidden = false;
    bar.value = 0;
    cancel.hidden = false;
    cancel.disabled = false;
    cancel.onclick = () => {
      cancel.disabled = true;
      exportSays('cancelling…');
      call('POST', '/api/jobs/' + answer.job + '/cancel', {}).catch((e) => exportSays(e.message, 'error'));
    };
    exportSays('waiting for the renderer…');
    for (;;) {
      await new Promise((r) => setTimeout(r, 300));
      const job = await callJson('GET', '/api/jobs/' + answer.job);
      if (job.total > 0) bar.value = job.done / job.total;
      if (job.state === 'queued') {
        exportSays(job.ahead > 0
          ? 'waiting for ' + job.ahead + (job.ahead === 1 ? ' export' : ' exports') + ' before it…'
          : 'waiting for the renderer…');
      }
      if (job.state === 'running' && !cancel.disabled) exportSays('rendering field ' + job.done + ' of ' + job.total);
      if (job.state === 'done') {
        bar.value = 1;
        link.href = job.download;
        link.download = job.name;
        link.textContent = 'Download ' + job.name;
        link.hidden = false;
        exportSays(job.message, 'done');
        break;
      }
      if (job.state === 'cancelled') {
        bar.hidden = true;
        exportSays('Export cancelled after ' + job.done + ' of ' + job.total + ' fields; nothing was kept.', 'cancelled');
        break;
      }
      if (job.state === 'failed') {
        bar.hidden = true;
        exportSays('The export failed: ' + job.message, 'error');
        break;
      }
    }
  } catch (e) {
    bar.hidden = true;
    exportSays(e instanceof StudioError ? 'The export failed: ' + e.message : 'The export failed: ' + e, 'error');
  } finally {
    button.disabled = false;
    cancel.hidden = true;
  }
}

// ---- Views ---------------------------------------------------------------------------------------
// The studio is the page's first view. A further one is a <section> of
// its own outside <main> (hidden at first) given to addView(): it gets a
// button in the header, and while it is chosen it takes the place of the
// studio's grid; `shown` (optional) is called each time it is chosen.
const views = [];

function addView(name, section, shown) {
  const nav = $('views');
  if (views.length === 0) {
    views.push({ name: 'Studio', section: document.querySelector('main'), button: viewButton('Studio', 0) });
    nav.hidden = false;
  }
  views.push({ name, section, shown, button: viewButton(name, views.length) });
  section.hidden = true;
}

function viewButton(name, index) {
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = name;
  button.setAttribute('aria-pressed', String(index === 0));
  button.addEventListener('click', () => chooseView(index));
  $('views').append(button);
  return button;
}

function chooseView(index) {
  views.forEach((v, i) => {
    v.section.hidden = i !== index;
    v.button.setAttribute('aria-pressed', String(i === index));
  });
  if (index !== 0) stopPlaying();
  if (views[index].shown) views[index].shown();
}

// ---- Putting it together ---------------------------------------------------------------------

let refreshTimer = null;
function refresh() {
  if ($('gallery').children.length && page.deliverable) updateGalleryLoops();
  updateSlider();
  shapeStage();
  refreshTimeline();
  clearTimeout(refreshTimer);
  refreshTimer = setTimeout(() => {
    renderPreview(false);
    updateCommand();
  }, 30);
}

async function start() {
  try {
    page.info = await callJson('GET', '/api/info');
  } catch (e) {
    showError(e);
    return;
  }
  page.state.a = page.info.start.a;
  page.state.b = page.info.start.b;
  const size = page.info.start.size;
  if (page.state.a.startsWith('start:') && size && size.width && size.height) {
    $('size').value = size.width + 'x' + size.height;
    if (size.frameRate > 0) $('fps').value = String(Math.round(size.frameRate * 1000) / 1000);
    readExportFields();
  }
  drawDeliverables();
  drawClipLists();
  $('clip-a').addEventListener('change', () => chooseClip('a', $('clip-a')));
  $('clip-b').addEventListener('change', () => chooseClip('b', $('clip-b')));
  $('background-clip').addEventListener('change', () => {
    if ($('background-clip').value === 'upload') {
      chooseClip('background', $('background-clip'));
    } else {
      page.state.background = $('background-clip').value;
      refresh();
    }
  });
  $('field').addEventListener('input', () => {
    page.field = Number($('field').value);
    updateSlider();
    renderPreview(false);
  });
  $('full').addEventListener('change', () => renderPreview(false));
  $('play').addEventListener('click', () => play());
  $('quality').addEventListener('change', () => {
    remember();
    page.state.quality = Number($('quality').value);
    refresh();
  });
  for (const id of ['frames', 'fps', 'size', 'fields', 'format']) {
    $(id).addEventListener('change', () => {
      readExportFields();
      refresh();
    });
  }
  $('export').addEventListener('click', startExport);
  $('undo').addEventListener('click', undo);
  $('reset').addEventListener('click', resetToDefaults);
  $('swap').addEventListener('click', swapClips);
  $('compare').addEventListener('click', toggleCompare);
  $('fullscreen').addEventListener('click', toggleFullscreen);
  $('timeline').addEventListener('click', (event) => {
    const box = $('timeline').getBoundingClientRect();
    showField(timelineField((event.clientX - box.left) / box.width));
  });
  document.addEventListener('keydown', onKey);
  window.addEventListener('resize', refreshTimeline);
  $('copy').addEventListener('click', () => {
    $('command').select();
    if (navigator.clipboard) navigator.clipboard.writeText($('command').value).catch(() => {});
  });
  $('preset-save').addEventListener('click', savePreset);
  $('preset-load').addEventListener('click', () => {
    $('preset-file').value = '';
    $('preset-file').click();
  });
  $('preset-file').addEventListener('change', () => {
    if ($('preset-file').files[0]) loadPreset($('preset-file').files[0]);
  });
  $('message-close').addEventListener('click', () => showError(null));
  document.addEventListener('pointerdown', userActs, true);
  document.addEventListener('keydown', userActs, true);
  for (const radio of document.querySelectorAll('input[name=target]')) radio.addEventListener('change', updateGalleryLoops);
  page.thumbTimer = setInterval(animateThumbs, 120);
  await chooseDeliverable('KVR9');
  document.body.dataset.ready = 'true';
}

// What the page's further scripts use.
window.kvrStudio = { page, addView, refresh, call, callJson, showError };

start();
