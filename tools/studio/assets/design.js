// The studio's Design view: a scene description edited as objects and keys
// on a timeline, every change shown through the real plug-in (the server
// builds the draft and renders it as `kvr render` would), saved into the
// user's scene library. Uses the page's own helpers (studio.js): page,
// call, callJson, showError, fieldCount.
'use strict';

const SCENE_END = 16.666666;
const CHANNELS = ['positionX', 'positionY', 'positionZ', 'heading', 'pitch', 'bank', 'scaleX', 'scaleY', 'scaleZ'];
const SHAPES = ['tcb', 'hermite', 'hermite2', 'linear', 'step', 'bezier'];
// The named parameters of each shape (docs/scene-format.md).
const SHAPE_PARAMS = {
  tcb: ['tension', 'continuity', 'bias'],
  hermite: ['inTangent', 'outTangent'],
  hermite2: ['inTangent', 'outTangent'],
  linear: ['bezierOut'],
  step: ['bezierOut'],
  bezier: ['handleIn', 'handleOut'],
};
const SOURCES = [{ kind: 1, label: 'clip A' }, { kind: 2, label: 'clip B' }, { kind: 0, label: 'colour' }];
const SHAPE_KINDS = ['card', 'box', 'slats', 'tiles', 'grid', 'null'];
const FULL_FRAME = [[3.6, 2.88, 0], [-3.6, 2.88, 0], [-3.6, -2.88, 0], [3.6, -2.88, 0]];
const MAX_ENTRIES = 40;

const design = {
  doc: null,          // the description being edited
  name: '',
  selected: 0,        // entry index
  key: null,          // {entry, channel, index}
  clipboard: null,    // a copied key
  undo: [],
  redo: [],
  seq: 0,
  checkSeq: 0,
  problems: [],
  timer: null,
  drag: null,
};
const designView = 'd' + Math.random().toString(36).slice(2, 12);

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'on') for (const [event, f] of Object.entries(v)) node.addEventListener(event, f);
    else if (k === 'dataset') Object.assign(node.dataset, v);
    else if (v !== undefined && v !== null && v !== false) node.setAttribute(k, v === true ? '' : String(v));
  }
  for (const c of children) if (c !== null && c !== undefined) node.append(c);
  return node;
}
function svg(tag, attrs) {
  const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, String(v));
  return node;
}
const d$ = (id) => document.getElementById(id);

// ---- The model ---------------------------------------------------------------------------

// The description's text. As JSON.stringify, but a negative zero stays
// one: the scene file keeps the sign of a zero the design holds.
function toJson(value, indent) {
  const inner = indent + '  ';
  if (typeof value === 'number') return Object.is(value, -0) ? '-0.0' : JSON.stringify(value);
  if (Array.isArray(value)) {
    if (!value.length) return '[]';
    if (value.every((v) => typeof v === 'number')) return '[' + value.map((v) => toJson(v, inner)).join(', ') + ']';
    return '[\n' + value.map((v) => inner + toJson(v, inner)).join(',\n') + '\n' + indent + ']';
  }
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).filter((k) => value[k] !== undefined);
    if (!keys.length) return '{}';
    return '{\n' + keys.map((k) => inner + JSON.stringify(k) + ': ' + toJson(value[k], inner)).join(',\n') + '\n' + indent + '}';
  }
  return JSON.stringify(value);
}
function designText() { return toJson(design.doc, '') + '\n'; }

// Every edit goes through here: one undo step.
function edit(change) {
  const before = JSON.stringify(design.doc);
  change(design.doc);
  if (JSON.stringify(design.doc) === before) return;
  design.undo.push(before);
  if (design.undo.length > 500) design.undo.shift();
  design.redo = [];
  changed();
}

function undoEdit() {
  if (!design.undo.length) return;
  design.redo.push(JSON.stringify(design.doc));
  design.doc = JSON.parse(design.undo.pop());
  changed();
}
function redoEdit() {
  if (!design.redo.length) return;
  design.undo.push(JSON.stringify(design.doc));
  design.doc = JSON.parse(design.redo.pop());
  changed();
}

function load(text, name) {
  design.doc = JSON.parse(text);
  if (!Array.isArray(design.doc.entries)) design.doc.entries = [];
  if (!Array.isArray(design.doc.objects)) design.doc.objects = [];
  design.undo = [];
  design.redo = [];
  design.selected = 0;
  design.key = null;
  if (name !== undefined) {
    design.name = name;
    d$('design-name').value = name;
  }
  changed();
}

// The file part of an entry's object name, as the loaders take it.
function objectFile(entry) {
  const name = entry.object || 'NULL';
  if (name === 'NULL') return '';
  const cut = Math.max(name.lastIndexOf('\\'), name.lastIndexOf('/'));
  return (cut > 0 ? name.slice(cut + 1) : name).toLowerCase();
}
function objectOf(entry) { return design.doc.objects.find((o) => o.file === objectFile(entry)); }

function uniqueFile(stem) {
  const taken = new Set(design.doc.objects.map((o) => o.file));
  for (let n = 1; ; n += 1) {
    const file = stem + '-' + n + '.cob';
    if (!taken.has(file)) return file;
  }
}

function part(kind) {
  const quad = { corners: FULL_FRAME, kind: 1, uv: 'frame' };
  switch (kind) {
    case 'card': return [{ quad }];
    case 'box': {
      const faces = {};
      for (const f of ['front', 'back', 'left', 'right', 'top', 'bottom']) faces[f] = { kind: f === 'back' ? 2 : 1, uv: [[0, 0], [1, 0], [1, 1], [0, 1]] };
      return [{ box: { min: [-1.44, -1.44, -1.44], max: [1.44, 1.44, 1.44], faces } }];
    }
    case 'slats': return [{ grid: { corners: FULL_FRAME, columns: 6, rows: 1, kind: 1, uv: 'frame' } }];
    case 'tiles': return [{ grid: { corners: FULL_FRAME, columns: 5, rows: 4, kind: 1, uv: 'frame' } }];
    case 'grid': return [{ grid: { corners: FULL_FRAME, columns: 10, rows: 8, kind: 1, uv: 'frame' } }];
    default: return null;
  }
}

function addObject(kind) {
  edit((doc) => {
    const parts = part(kind);
    let object = 'NULL';
    if (parts) {
      const file = uniqueFile(kind);
      doc.objects.push({ file, parts });
      object = 'objects\\' + file;
    }
    const entry = { object, positionX: 0, positionY: 0, positionZ: -4.856032, heading: 0, pitch: 0, bank: 0,
      scaleX: 1, scaleY: 1, scaleZ: 1 };
    if (doc.format !== 'old') entry.parent = -1;
    doc.entries.push(entry);
    design.selected = doc.entries.length - 1;
    design.key = null;
  });
}

function duplicateObject() {
  const entry = design.doc.entries[design.selected];
  if (!entry) return;
  edit((doc) => {
    const copy = JSON.parse(JSON.stringify(entry));
    const object = objectOf(entry);
    if (object) {
      const file = uniqueFile(object.file.replace(/\.cob$/, '').replace(/-\d+$/, ''));
      doc.objects.push({ ...JSON.parse(JSON.stringify(object)), file });
      copy.object = 'objects\\' + file;
    }
    doc.entries.splice(design.selected + 1, 0, copy);
    design.selected += 1;
    design.key = null;
  });
}

function deleteObject() {
  const entry = design.doc.entries[design.selected];
  if (!entry) return;
  edit((doc) => {
    const file = objectFile(entry);
    doc.entries.splice(design.selected, 1);
    if (file && !doc.entries.some((e) => objectFile(e) === file)) doc.objects = doc.objects.filter((o) => o.file !== file);
    for (const e of doc.entries) {
      if (typeof e.parent === 'number' && e.parent >= design.selected) e.parent = e.parent === design.selected ? -1 : e.parent - 1;
    }
    design.selected = Math.max(0, design.selected - 1);
    design.key = null;
  });
}

function renameObject(file) {
  const entry = design.doc.entries[design.selected];
  const object = entry && objectOf(entry);
  if (!object) return;
  file = file.trim().toLowerCase();
  if (!file.endsWith('.cob')) file += '.cob';
  if (!/^[a-z0-9_.-]{1,255}$/.test(file) || file === '.cob') {
    showError(new StudioError('an object file name holds lower-case letters, digits, "_", "-" and "."'));
    return;
  }
  if (design.doc.objects.some((o) => o.file === file && o !== object)) {
    showError(new StudioError('the design already has an object file ' + file));
    return;
  }
  const old = object.file;
  edit((doc) => {
    doc.objects.find((o) => o.file === old).file = file;
    for (const e of doc.entries) if (objectFile(e) === old) e.object = 'objects\\' + file;
  });
}

// Every surface kind of an object's parts.
function surfaceKinds(object) {
  const kinds = [];
  for (const p of object.parts || []) {
    if (p.quad) kinds.push(p.quad.kind);
    if (p.grid) kinds.push(p.grid.kind);
    if (p.box) for (const f of Object.values(p.box.faces || {})) kinds.push(f.kind);
    if (p.mesh) for (const polygon of p.mesh.polygons || []) kinds.push(polygon.kind);
  }
  return kinds;
}

function setSource(kind) {
  const entry = design.doc.entries[design.selected];
  const object = entry && objectOf(entry);
  if (!object) return;
  edit((doc) => {
    const o = doc.objects.find((x) => x.file === object.file);
    for (const p of o.parts || []) {
      if (p.quad) p.quad.kind = kind;
      if (p.grid) p.grid.kind = kind;
      if (p.box) for (const f of Object.values(p.box.faces || {})) f.kind = kind;
      if (p.mesh) for (const polygon of p.mesh.polygons || []) polygon.kind = kind;
    }
  });
}

// A channel as a list of keys (a constant is one linear key at time 0).
function keysOf(entry, channel) {
  const c = entry[channel];
  if (c === undefined) return [];
  if (typeof c === 'number') return [{ time: 0, value: c }];
  return c;
}
function shapeOf(key) { return key.shape === undefined ? 'linear' : key.shape; }
function param(key, name, slot) {
  if (Array.isArray(key.params)) return key.params[slot] || 0;
  return key[name] || 0;
}

// ---- Channel values, for the curves ---------------------------------------------------

function hermite(p0, p1, m0, m1, s) {
  const s2 = s * s, s3 = s2 * s;
  return (2 * s3 - 3 * s2 + 1) * p0 + (s3 - 2 * s2 + s) * m0 + (-2 * s3 + 3 * s2) * p1 + (s3 - s2) * m1;
}

// The tangents of a TCB key k, leaving (out) and arriving (in).
function tcbTangents(keys, k) {
  const key = keys[k];
  const t = param(key, 'tension', 0), c = param(key, 'continuity', 1), b = param(key, 'bias', 2);
  const prev = keys[k - 1], next = keys[k + 1];
  const d0 = prev ? key.value - prev.value : 0;
  const d1 = next ? next.value - key.value : 0;
  const a = (1 - t) * (1 + c) * (1 + b) / 2, bb = (1 - t) * (1 - c) * (1 - b) / 2;
  const a2 = (1 - t) * (1 - c) * (1 + b) / 2, b2 = (1 - t) * (1 + c) * (1 - b) / 2;
  const out = prev && next ? a * d0 + bb * d1 : d0 + d1;
  const into = prev && next ? a2 * d0 + b2 * d1 : d0 + d1;
  return { out, into };
}

function valueAt(keys, time) {
  if (!keys.length) return 0;
  if (time <= keys[0].time) return keys[0].value;
  const last = keys[keys.length - 1];
  if (time >= last.time) return last.value;
  let k = 1;
  while (keys[k].time < time) k += 1;
  const a = keys[k - 1], b = keys[k];
  const span = b.time - a.time || 1;
  const s = (time - a.time) / span;
  switch (shapeOf(b)) {
    case 'linear': case 3: return a.value + (b.value - a.value) * s;
    case 'step': case 4: return a.value;
    case 'tcb': case 0: {
      const m0 = shapeOf(a) === 'tcb' ? tcbTangents(keys, k - 1).out : b.value - a.value;
      return hermite(a.value, b.value, m0, tcbTangents(keys, k).into, s);
    }
    case 'hermite': case 'hermite2': case 1: case 2:
      return hermite(a.value, b.value, param(a, 'outTangent', 4), param(b, 'inTangent', 3), s);
    case 'bezier': case 5: {
      const out = shapeOf(a) === 'bezier' ? (Array.isArray(a.handleOut) ? a.handleOut : [0, 0]) : [span / 3, param(a, 'bezierOut', 1)];
      const into = Array.isArray(b.handleIn) ? b.handleIn : [-span / 3, 0];
      const p1 = a.value + out[1], p2 = b.value + into[1];
      const t1 = a.time + out[0], t2 = b.time + into[0];
      let lo = 0, hi = 1;
      for (let i = 0; i < 30; i += 1) {  // the curve's parameter for `time`, by bisection
        const u = (lo + hi) / 2, v = 1 - u;
        const x = v * v * v * a.time + 3 * v * v * u * t1 + 3 * v * u * u * t2 + u * u * u * b.time;
        if (x < time) lo = u; else hi = u;
      }
      const u = (lo + hi) / 2, v = 1 - u;
      return v * v * v * a.value + 3 * v * v * u * p1 + 3 * v * u * u * p2 + u * u * u * b.value;
    }
    default: return 0;
  }
}

// ---- Keys ------------------------------------------------------------------------------------

function selectedKey() {
  const k = design.key;
  if (!k) return null;
  const entry = design.doc.entries[k.entry];
  if (!entry) return null;
  const keys = keysOf(entry, k.channel);
  return keys[k.index] ? { entry, keys, key: keys[k.index] } : null;
}

// The channel as a key list in the document, for an edit.
function channelKeys(doc, entry, channel) {
  const e = doc.entries[entry];
  if (!Array.isArray(e[channel])) e[channel] = keysOf(e, channel).map((k) => ({ ...k }));
  return e[channel];
}

function roundTime(t) { return Math.round(Math.min(SCENE_END, Math.max(0, t)) * 1000) / 1000 || 0; }

function addKey(entry, channel, time) {
  const keys = keysOf(design.doc.entries[entry], channel);
  if (keys.length >= (design.doc.format === 'old' ? 30 : 50)) {
    showError(new StudioError('a channel holds at most ' + (design.doc.format === 'old' ? 30 : 50) + ' keys'));
    return;
  }
  time = time >= SCENE_END - 0.05 ? SCENE_END : roundTime(time);
  if (keys.some((k) => Math.abs(k.time - time) < 0.001)) return;
  const value = Math.round(valueAt(keys, time) * 1e6) / 1e6;
  edit((doc) => {
    const list = channelKeys(doc, entry, channel);
    list.push({ time, value, shape: 'linear' });
    list.sort((a, b) => a.time - b.time);
    design.key = { entry, channel, index: list.findIndex((k) => k.time === time) };
  });
}

function deleteKey() {
  const k = design.key;
  if (!selectedKey()) return;
  edit((doc) => {
    const list = channelKeys(doc, k.entry, k.channel);
    list.splice(k.index, 1);
    if (!list.length) delete doc.entries[k.entry][k.channel];
  });
  design.key = null;
  drawAll();
}

function copyKey() {
  const s = selectedKey();
  if (s) design.clipboard = JSON.parse(JSON.stringify(s.key));
}

// The copied key at the cursor's time on the selected key's channel.
function pasteKey() {
  if (!design.clipboard || !design.key) return;
  const { entry, channel } = design.key;
  const time = cursorTime() >= SCENE_END - 0.05 ? SCENE_END : roundTime(cursorTime());
  edit((doc) => {
    const list = channelKeys(doc, entry, channel).filter((k) => Math.abs(k.time - time) >= 0.001);
    list.push({ ...JSON.parse(JSON.stringify(design.clipboard)), time });
    list.sort((a, b) => a.time - b.time);
    doc.entries[entry][channel] = list;
    design.key = { entry, channel, index: list.findIndex((k) => k.time === time) };
  });
}

// Moves the selected key to `time`, kept strictly between its neighbours.
function moveKey(time) {
  const s = selectedKey();
  if (!s) return;
  const { index } = design.key;
  const low = index > 0 ? s.keys[index - 1].time + 0.001 : 0;
  const high = index < s.keys.length - 1 ? s.keys[index + 1].time - 0.001 : SCENE_END;
  time = time >= SCENE_END - 0.05 && high >= SCENE_END ? SCENE_END : roundTime(time);
  time = Math.min(high, Math.max(low, time));
  setKey({ time });
}

// Changes the selected key's members (shape changes keep the parameters
// the new shape has).
function setKey(members) {
  const k = design.key;
  if (!selectedKey()) return;
  edit((doc) => {
    const key = channelKeys(doc, k.entry, k.channel)[k.index];
    if (members.shape !== undefined && members.shape !== shapeOf(key) && !Array.isArray(key.params)) {
      for (const name of SHAPE_PARAMS[shapeOf(key)] || []) delete key[name];
    }
    Object.assign(key, members);
    for (const [name, v] of Object.entries(members)) if (v === undefined) delete key[name];
  });
}

// ---- Drawing ------------------------------------------------------------------------------------

function drawAll() {
  drawObjects();
  drawObjectFields();
  drawTimeline();
  drawKeyFields();
  drawCurve();
  drawHandle();
  d$('design-undo').disabled = !design.undo.length;
  d$('design-redo').disabled = !design.redo.length;
}

function entryLabel(entry, i) {
  const file = objectFile(entry);
  return (i + 1) + ' ' + (file ? file.replace(/\.cob$/, '') : '(null)');
}

function drawObjects() {
  const list = d$('design-objects');
  list.textContent = '';
  design.doc.entries.forEach((entry, i) => {
    list.append(el('li', {},
      el('button', { type: 'button', 'aria-pressed': String(i === design.selected), dataset: { entry: String(i) },
        on: { click: () => { design.selected = i; design.key = null; drawAll(); } } }, entryLabel(entry, i))));
  });
  d$('design-count').textContent = design.doc.entries.length + ' of ' + MAX_ENTRIES + ' objects';
}

function drawObjectFields() {
  const box = d$('design-object');
  box.textContent = '';
  const entry = design.doc.entries[design.selected];
  if (!entry) {
    box.append(el('p', { class: 'hint' }, 'No object yet: add one.'));
    return;
  }
  const object = objectOf(entry);
  const name = el('input', { id: 'design-rename', type: 'text', value: object ? object.file : '', disabled: !object,
    on: { change: (e) => renameObject(e.target.value) } });
  const kinds = object ? surfaceKinds(object) : [];
  const source = el('select', { id: 'design-source', disabled: !object, on: { change: (e) => setSource(Number(e.target.value)) } });
  const same = kinds.length && kinds.every((k) => k === kinds[0]);
  if (!same) source.add(new Option(kinds.length ? 'mixed' : '—', ''));
  for (const s of SOURCES) source.add(new Option(s.label, String(s.kind)));
  if (same) source.value = SOURCES.some((s) => s.kind === kinds[0]) ? String(kinds[0]) : '';
  if (same && !SOURCES.some((s) => s.kind === kinds[0])) source.add(new Option('kind ' + kinds[0], ''), 0);
  const rows = [el('label', {}, 'Object file ', name), el('label', {}, 'Texture ', source)];
  if (design.doc.format !== 'old') {
    const parent = el('select', { id: 'design-parent', on: { change: (e) => edit((doc) => { doc.entries[design.selected].parent = Number(e.target.value); }) } });
    parent.add(new Option('none', '-1'));
    design.doc.entries.forEach((e, i) => parent.add(new Option(entryLabel(e, i), String(i))));
    parent.value = String(entry.parent === undefined ? -1 : entry.parent);
    rows.push(el('label', { title: 'Only the first object\'s parent counts: it then carries every object' }, 'Parent ', parent));
  }
  // A constant channel's value, edited in place.
  const values = el('div', { class: 'design-values' });
  for (const c of CHANNELS) {
    const v = entry[c];
    const input = el('input', { type: 'number', step: 'any', 'data-channel': c,
      value: typeof v === 'number' ? v : '', disabled: typeof v !== 'number' && v !== undefined,
      title: typeof v === 'number' || v === undefined ? 'constant value' : 'keyed: edit its keys',
      on: { change: (e) => {
        const n = Number(e.target.value);
        if (e.target.value === '' || !Number.isFinite(n)) return;
        edit((doc) => { doc.entries[design.selected][c] = n; });
      } } });
    values.append(el('label', {}, c, input));
  }
  box.append(...rows, values);
}

// Timeline geometry.
const TRACK_H = 16, LABEL_W = 150, TIME_W = 1100, RULER_H = 18;
function timeX(t) { return LABEL_W + (t / SCENE_END) * TIME_W; }
function xTime(x) { return ((x - LABEL_W) / TIME_W) * SCENE_END; }
function cursorTime() { return fieldCount() > 1 ? (page.field / (fieldCount() - 1)) * SCENE_END : 0; }

function drawTimeline() {
  const root = d$('design-timeline');
  root.textContent = '';
  const rows = [];
  design.doc.entries.forEach((entry, i) => {
    rows.push({ header: entryLabel(entry, i), entry: i });
    for (const c of CHANNELS) rows.push({ entry: i, channel: c });
  });
  const height = RULER_H + rows.length * TRACK_H;
  const s = svg('svg', { width: LABEL_W + TIME_W + 10, height, id: 'design-tracks' });
  // The ruler: click or drag to scrub.
  const ruler = svg('rect', { x: LABEL_W, y: 0, width: TIME_W, height: RULER_H, class: 'ruler' });
  ruler.addEventListener('pointerdown', (e) => startScrub(e));
  s.append(ruler);
  for (let t = 0; t <= 16; t += 2) {
    const label = svg('text', { x: timeX(t) + 2, y: 12, class: 'tick' });
    label.textContent = String(t);
    s.append(svg('line', { x1: timeX(t), x2: timeX(t), y1: 0, y2: height, class: 'grid' }), label);
  }
  rows.forEach((row, r) => {
    const y = RULER_H + r * TRACK_H;
    const name = svg('text', { x: row.header ? 4 : 16, y: y + 12, class: row.header ? 'object' : 'channel' });
    name.textContent = row.header || row.channel;
    s.append(name);
    if (row.header) return;
    const selectedRow = design.key && design.key.entry === row.entry && design.key.channel === row.channel;
    const track = svg('rect', { x: LABEL_W, y, width: TIME_W, height: TRACK_H - 2,
      class: 'track' + (row.entry === design.selected ? ' current' : '') + (selectedRow ? ' chosen' : ''),
      'data-entry': row.entry, 'data-channel': row.channel });
    track.addEventListener('dblclick', (e) => {
      design.selected = row.entry;
      addKey(row.entry, row.channel, xTime(pointX(e)));
    });
    track.addEventListener('click', () => {
      design.selected = row.entry;
      design.key = { entry: row.entry, channel: row.channel, index: -1 };
      drawSelection();
    });
    s.append(track);
    const entry = design.doc.entries[row.entry];
    const keyed = Array.isArray(entry[row.channel]);
    keysOf(entry, row.channel).forEach((key, index) => {
      const chosen = selectedRow && design.key.index === index;
      const dot = svg('circle', { cx: timeX(key.time), cy: y + 7, r: chosen ? 5.5 : 4,
        class: 'key ' + (keyed ? shapeOf(key) : 'constant') + (chosen ? ' chosen' : ''),
        'data-entry': row.entry, 'data-channel': row.channel, 'data-index': index });
      dot.addEventListener('pointerdown', (e) => startKeyDrag(e, row.entry, row.channel, index));
      s.append(dot);
    });
  });
  const cursor = svg('line', { x1: timeX(cursorTime()), x2: timeX(cursorTime()), y1: 0, y2: height, class: 'cursor', id: 'design-cursor' });
  s.append(cursor);
  root.append(s);
}

// The timeline is drawn anew after edits: positions are read from the one shown.
function pointX(e) { return e.clientX - d$('design-tracks').getBoundingClientRect().left; }

// A new selection without drawing the timeline anew (a double-click's
// second click must find the same track).
function drawSelection() {
  for (const track of document.querySelectorAll('#design-tracks rect.track')) {
    const entry = Number(track.dataset.entry);
    track.classList.toggle('current', entry === design.selected);
    track.classList.toggle('chosen', !!design.key && design.key.entry === entry && design.key.channel === track.dataset.channel);
  }
  for (const dot of document.querySelectorAll('#design-tracks circle.key')) {
    const k = design.key;
    const chosen = !!k && k.entry === Number(dot.dataset.entry) && k.channel === dot.dataset.channel && k.index === Number(dot.dataset.index);
    dot.classList.toggle('chosen', chosen);
    dot.setAttribute('r', chosen ? 5.5 : 4);
  }
  drawObjects();
  drawObjectFields();
  drawKeyFields();
  drawCurve();
}

function startKeyDrag(e, entry, channel, index) {
  e.preventDefault();
  e.stopPropagation();
  design.selected = entry;
  design.key = { entry, channel, index };
  const before = JSON.stringify(design.doc);
  const startX = e.clientX;
  let moved = false;
  const move = (m) => {
    if (Math.abs(m.clientX - startX) < 2 && !moved) return;
    moved = true;
    const s2 = selectedKey();
    if (!s2) return;
    // Dragged live without an undo step each; one step on release.
    const low = index > 0 ? s2.keys[index - 1].time + 0.001 : 0;
    const high = index < s2.keys.length - 1 ? s2.keys[index + 1].time - 0.001 : SCENE_END;
    let t = roundTime(xTime(pointX(m)));
    if (t >= SCENE_END - 0.05 && high >= SCENE_END) t = SCENE_END;
    t = Math.min(high, Math.max(low, t));
    channelKeys(design.doc, entry, channel)[index].time = t;
    drawTimeline();
    drawKeyFields();
    drawCurve();
    schedulePreview(false);
  };
  followPointer(move, () => { if (moved) keepDragEdit(before); });
  drawSelection();
}

// Follows the pointer until it is let go: `move` at every move, `done` once
// when it is released.
function followPointer(move, done) {
  const up = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    done();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

// A drag's edit: one undo step, if the design changed at all.
function keepDragEdit(before) {
  if (JSON.stringify(design.doc) === before) return;
  design.undo.push(before);
  design.redo = [];
  changed();
}

function setCursorField(f) {
  page.field = Math.max(0, Math.min(fieldCount() - 1, f));
  d$('design-field').max = String(Math.max(0, fieldCount() - 1));
  d$('design-field').value = String(page.field);
  d$('design-field-text').textContent = 'field ' + page.field + ', time ' + cursorTime().toFixed(3);
  const c = d$('design-cursor');
  if (c) {
    c.setAttribute('x1', timeX(cursorTime()));
    c.setAttribute('x2', timeX(cursorTime()));
  }
}

function startScrub(e) {
  const at = (m) => {
    const t = Math.min(SCENE_END, Math.max(0, xTime(pointX(m))));
    setCursorField(Math.round((t / SCENE_END) * (fieldCount() - 1)));
    renderDesign(false);
  };
  at(e);
  followPointer(at, () => renderDesign(true));
}

function numberField(label, value, apply, attrs) {
  return el('label', {}, label, el('input', { type: 'number', step: 'any', value, ...(attrs || {}),
    on: { change: (e) => { const n = Number(e.target.value); if (e.target.value !== '' && Number.isFinite(n)) apply(n); } } }));
}

function drawKeyFields() {
  const box = d$('design-key');
  box.textContent = '';
  const s = selectedKey();
  if (!s) {
    box.append(el('p', { class: 'hint' }, design.key ? 'Double-click the track to add a key; Paste puts the copied key at the cursor.'
      : 'Choose a key on the timeline, or double-click a track to add one.'));
    return;
  }
  const key = s.key;
  box.append(el('p', {}, entryLabel(s.entry, design.key.entry) + ' · ' + design.key.channel + ' · key ' + (design.key.index + 1)));
  box.append(numberField('Time ', key.time, (n) => moveKey(n), { id: 'design-key-time' }));
  box.append(numberField('Value ', key.value, (n) => setKey({ value: n }), { id: 'design-key-value' }));
  const shape = el('select', { id: 'design-key-shape', on: { change: (e) => setKey({ shape: e.target.value }) } });
  for (const name of SHAPES) shape.add(new Option(name, name));
  if (typeof key.shape === 'number') shape.add(new Option('shape ' + key.shape, String(key.shape)));
  shape.value = String(shapeOf(key));
  box.append(el('label', {}, 'Interpolation ', shape));
  if (Array.isArray(key.params)) {
    key.params.forEach((v, i) => box.append(numberField('p' + i + ' ', v, (n) => {
      const params = key.params.slice();
      params[i] = n;
      setKey({ params });
    })));
  } else {
    for (const name of SHAPE_PARAMS[shapeOf(key)] || []) {
      if (name === 'handleIn' || name === 'handleOut') {
        const h = Array.isArray(key[name]) ? key[name] : [0, 0];
        box.append(numberField(name + ' time ', h[0], (n) => setKey({ [name]: [n, h[1]] }), { 'data-param': name + '0' }));
        box.append(numberField(name + ' value ', h[1], (n) => setKey({ [name]: [h[0], n] }), { 'data-param': name + '1' }));
      } else {
        box.append(numberField(name + ' ', key[name] || 0, (n) => setKey({ [name]: n === 0 ? undefined : n }), { 'data-param': name }));
      }
    }
  }
  box.append(el('div', { class: 'row' },
    el('button', { type: 'button', id: 'design-key-copy', on: { click: copyKey } }, 'Copy'),
    el('button', { type: 'button', id: 'design-key-paste', on: { click: pasteKey } }, 'Paste at cursor'),
    el('button', { type: 'button', id: 'design-key-delete', on: { click: deleteKey } }, 'Delete')));
}

function drawCurve() {
  const root = d$('design-curve');
  root.textContent = '';
  const k = design.key;
  const entry = k && design.doc.entries[k.entry];
  if (!entry) return;
  const keys = keysOf(entry, k.channel);
  const W = 330, H = 150;
  const samples = [];
  for (let i = 0; i <= 240; i += 1) samples.push(valueAt(keys, (i / 240) * SCENE_END));
  const all = samples.concat(keys.map((x) => x.value));
  let lo = Math.min(...all), hi = Math.max(...all);
  if (hi - lo < 1e-6) { lo -= 1; hi += 1; }
  const y = (v) => H - 8 - ((v - lo) / (hi - lo)) * (H - 16);
  const s = svg('svg', { width: W + 20, height: H, class: 'curve' });
  s.append(svg('path', { d: samples.map((v, i) => (i ? 'L' : 'M') + ((i / 240) * W + 10).toFixed(1) + ' ' + y(v).toFixed(1)).join(' '), class: 'line' }));
  keys.forEach((key, i) => s.append(svg('circle', { cx: (key.time / SCENE_END) * W + 10, cy: y(key.value), r: i === k.index ? 5 : 3.5, class: 'key ' + shapeOf(key) })));
  const x = (cursorTime() / SCENE_END) * W + 10;
  s.append(svg('line', { x1: x, x2: x, y1: 0, y2: H, class: 'cursor' }));
  const caption = svg('text', { x: 12, y: 12, class: 'tick' });
  caption.textContent = k.channel + ' from ' + lo.toFixed(3) + ' to ' + hi.toFixed(3);
  s.append(caption);
  root.append(s);
}

// ---- The handle in the view ----------------------------------------------------------------
// Dragging the picture moves the chosen object's origin in the plane of
// the screen: exact where the object's position is a constant or has a key
// at the cursor's time, and no parent carries it. A 7.2 x 5.76 picture at
// camera depth 8.068032 fills the frame; the origin's depth is 3.212 less
// its positionZ.

// The value a channel has at the cursor, and how to set it; null where
// the handle cannot be exact.
function exactAtCursor(entry, channel) {
  const c = entry[channel];
  if (typeof c === 'number' || c === undefined) return { value: c || 0, set: (doc, v) => { doc.entries[design.selected][channel] = v; } };
  const t = cursorTime();
  const index = c.findIndex((k) => Math.abs(k.time - t) < 0.002);
  if (index < 0) return null;
  return { value: c[index].value, set: (doc, v) => { doc.entries[design.selected][channel][index].value = v; } };
}

function handleProblem() {
  const entry = design.doc.entries[design.selected];
  if (!entry) return 'choose an object first';
  // A mirrored or reversed scene is not shown as its numbers say.
  const scene = page.deliverable && page.deliverable.scene;
  const turned = ((scene && scene.elements) || []).some((e) => e.kind === 'popup' && /mirror|direction/i.test(e.label || '') && e.value);
  if (turned && !page.state.userScene) return 'the settings mirror or reverse the scene (Settings, Scene choice)';
  const root = design.doc.entries[0];
  if (design.doc.format !== 'old' && root && root.parent !== undefined && root.parent !== -1) {
    return 'the first object carries every object: move it with the numbers';
  }
  const x = exactAtCursor(entry, 'positionX'), y = exactAtCursor(entry, 'positionY'), z = exactAtCursor(entry, 'positionZ');
  if (!x || !y || !z) return 'position x, y and z need a key at the cursor (or a constant) to be dragged exactly';
  return '';
}

// Where the picture is drawn inside the image element (object-fit: contain).
function pictureBox() {
  const image = d$('design-preview');
  const rect = image.getBoundingClientRect();
  if (!image.naturalWidth || !rect.width) return null;
  const scale = Math.min(rect.width / image.naturalWidth, rect.height / image.naturalHeight);
  const pw = image.naturalWidth * scale, ph = image.naturalHeight * scale;
  return { left: rect.left + (rect.width - pw) / 2, top: rect.top + (rect.height - ph) / 2, pw, ph, rect };
}

// The chosen object's origin on the screen, in the image element's
// coordinates (larger camera x is further left, larger y further up).
function originOnScreen(box) {
  const entry = design.doc.entries[design.selected];
  const x = exactAtCursor(entry, 'positionX').value, y = exactAtCursor(entry, 'positionY').value;
  const depth = 3.212 - exactAtCursor(entry, 'positionZ').value;
  if (depth <= 0.01) return null;
  const u = 0.5 + ((x * 8.068032) / depth) / 7.2, v = 0.5 + ((y * 8.068032) / depth) / 5.76;
  return { x: box.left + u * box.pw, y: box.top + v * box.ph };
}

// The ring around the chosen object's origin: drag the picture to move the
// object, Shift+drag to turn it about the axis facing the camera (bank).
function drawHandle() {
  const ring = d$('design-ring');
  if (!ring) return;
  const box = pictureBox();
  const origin = box && !handleProblem() && originOnScreen(box);
  ring.hidden = !origin;
  if (!origin) return;
  const stage = d$('design-stage').getBoundingClientRect();
  ring.setAttribute('width', stage.width);
  ring.setAttribute('height', stage.height);
  const circle = ring.querySelector('circle');
  circle.setAttribute('cx', origin.x - stage.left);
  circle.setAttribute('cy', origin.y - stage.top);
}

function startHandle(e) {
  const problem = handleProblem() || (e.shiftKey && !exactAtCursor(design.doc.entries[design.selected], 'bank') &&
    'bank needs a key at the cursor (or a constant) to be turned exactly');
  if (problem) {
    d$('design-timing').textContent = 'Drag to move: ' + problem;
    return;
  }
  e.preventDefault();
  const box = pictureBox();
  if (!box) return;
  if (e.shiftKey) return startTurn(e, box);
  const pw = box.pw, ph = box.ph;
  const entry = design.doc.entries[design.selected];
  const x = exactAtCursor(entry, 'positionX'), y = exactAtCursor(entry, 'positionY');
  const depth = 3.212 - exactAtCursor(entry, 'positionZ').value;
  const kx = (7.2 / pw) * (depth / 8.068032), ky = (5.76 / ph) * (depth / 8.068032);
  const before = JSON.stringify(design.doc);
  const x0 = x.value, y0 = y.value, cx = e.clientX, cy = e.clientY;
  const round = (v) => Math.round(v * 1e5) / 1e5;
  const move = (m) => {
    x.set(design.doc, round(x0 + (m.clientX - cx) * kx));
    y.set(design.doc, round(y0 + (m.clientY - cy) * ky));
    drawObjectFields();
    drawKeyFields();
    drawCurve();
    renderDesign(false);
  };
  followPointer(move, () => keepDragEdit(before));
}

// A positive bank turns the object clockwise as seen (x is mirrored on the
// screen): the angle the pointer turns about the origin, negated.
function startTurn(e, box) {
  const entry = design.doc.entries[design.selected];
  const bank = exactAtCursor(entry, 'bank');
  const origin = originOnScreen(box);
  if (!origin) return;
  const before = JSON.stringify(design.doc);
  const angle = (m) => Math.atan2(-(m.clientY - origin.y), m.clientX - origin.x);
  const start = angle(e), b0 = bank.value;
  const move = (m) => {
    let turned = angle(m) - start;
    if (turned > Math.PI) turned -= 2 * Math.PI;
    if (turned < -Math.PI) turned += 2 * Math.PI;
    bank.set(design.doc, Math.round((b0 - turned) * 1e6) / 1e6);
    drawObjectFields();
    drawKeyFields();
    drawCurve();
    renderDesign(false);
  };
  followPointer(move, () => keepDragEdit(before));
}

// ---- Server: check, preview, save, files ------------------------------------------------------

function changed() {
  drawAll();
  schedulePreview(true);
  scheduleCheck();
}

function scheduleCheck() {
  clearTimeout(design.checkTimer);
  design.checkTimer = setTimeout(checkNow, 150);
}

async function checkNow() {
  const seq = ++design.checkSeq;
  try {
    const answer = await callJson('POST', '/api/design/check', { design: designText() });
    if (!answer || seq !== design.checkSeq) return;
    design.problems = answer.problems;
  } catch (e) {
    design.problems = [e.message];
  }
  const box = d$('design-problems');
  box.hidden = !design.problems.length;
  box.textContent = design.problems.length ? 'Cannot be saved yet:\n' + design.problems.join('\n') : '';
  d$('design-save').disabled = design.problems.length > 0;
  d$('design-export').disabled = design.problems.length > 0;
  document.body.dataset.designChecked = String(seq);
}

// A quick render now, then the full one once nothing changes.
function schedulePreview(thenFull) {
  clearTimeout(design.timer);
  renderDesign(false).then(() => {
    if (thenFull) design.timer = setTimeout(() => renderDesign(true), 250);
  });
}

async function renderDesign(full) {
  const seq = ++design.seq;
  const image = d$('design-preview');
  if (!design.doc.entries.length) {
    image.removeAttribute('src');
    image.dataset.seq = String(seq);
    image.dataset.full = 'empty';
    return;
  }
  d$('design-busy').hidden = false;
  try {
    const response = await call('POST', '/api/design/preview', { ...page.state, design: designText(), field: page.field, full, view: designView });
    if (seq !== design.seq) return;
    // Requests may reach the server out of order: the newest one, replaced
    // there by an older one that came in after it, is asked for again.
    if (!response) return renderDesign(full);
    await showPicture(image, response);
    image.dataset.field = String(page.field);
    image.dataset.full = String(full);
    image.dataset.seq = String(seq);
    drawHandle();
    d$('design-timing').textContent = (full ? 'full quality' : 'half size, quick') + ', ' + (response.headers.get('X-Render-Milliseconds') || '?') + ' ms';
    d$('design-error').hidden = true;
  } catch (e) {
    if (seq !== design.seq) return;
    d$('design-error').hidden = false;
    d$('design-error').textContent = e.message;
    image.dataset.full = 'failed';
    image.dataset.seq = String(seq);
  } finally {
    if (seq === design.seq) d$('design-busy').hidden = true;
  }
}

async function openFrom(query, name) {
  try {
    const answer = await callJson('GET', '/api/design/open?' + query);
    if (answer) load(answer.design, name);
    showError(null);
  } catch (e) {
    showError(e);
  }
}

async function refreshLibrary() {
  try {
    const answer = await callJson('GET', '/api/design/library');
    const list = d$('design-user');
    list.textContent = '';
    list.add(new Option(answer.user.length ? 'your scenes…' : 'no scenes of yours yet', ''));
    for (const name of answer.user) list.add(new Option(name, name));
    d$('design-folder').textContent = 'Saved into ' + answer.folder + '; ' + answer.searchPath + '.';
  } catch (e) {
    showError(e);
  }
}

async function saveDesign(replace) {
  const name = d$('design-name').value.trim();
  const result = d$('design-saved');
  delete result.dataset.saved;
  try {
    const answer = await callJson('POST', '/api/design/save', { name, design: designText(), replace });
    design.name = name;
    result.textContent = 'Saved as ' + answer.saved + ' (' + answer.folder + '): ' + answer.command;
    result.dataset.saved = answer.saved;
    showError(null);
    refreshLibrary();
    drawUserGallery();
  } catch (e) {
    if (!replace && /already has a scene/.test(e.message) && window.confirm(e.message + '\n\nReplace it?')) return saveDesign(true);
    result.textContent = '';
    showError(e);
  }
}

async function exportDesign() {
  const name = d$('design-name').value.trim() || 'design';
  try {
    const response = await call('POST', '/api/design/export', { name, design: designText() });
    if (!response) return;
    const link = el('a', { href: URL.createObjectURL(await response.blob()), download: name + '.json' });
    document.body.append(link);
    link.click();
    link.remove();
    showError(null);
  } catch (e) {
    showError(e);
  }
}

async function importDesign(file) {
  try {
    if (file.size > 960 * 1024) throw new StudioError(file.name + ' is larger than a design file can be (960 kB)');
    const response = await call('POST', '/api/design/import', await file.text(), true);
    if (!response) return;
    const answer = await response.json();
    load(answer.design, file.name.replace(/\.json$/i, '').toLowerCase().replace(/[^a-z0-9_-]/g, '-').slice(0, 40));
    showError(null);
  } catch (e) {
    showError(e);
  }
}

// ---- The view ---------------------------------------------------------------------------------

function buildView() {
  const deliverables = el('select', { id: 'design-from-deliverable' });
  for (const o of page.info.deliverables) deliverables.add(new Option(o.name, o.name));
  const scenes = el('select', { id: 'design-from-scene' });
  const fillScenes = () => {
    const offer = page.info.deliverables.find((o) => o.name === deliverables.value);
    scenes.textContent = '';
    for (let i = 1; i <= offer.scenes; i += 1) scenes.add(new Option('scene ' + i, String(i)));
  };
  deliverables.addEventListener('change', fillScenes);
  const section = el('section', { id: 'design-section', 'aria-labelledby': 'design-title', hidden: true },
    el('h2', { id: 'design-title' }, 'Design a scene'),
    el('div', { class: 'row wrap' },
      el('span', {}, 'Start from'), deliverables, scenes,
      el('button', { type: 'button', id: 'design-open', on: { click: () => openFrom('from=shipped&deliverable=' + deliverables.value + '&scene=' + scenes.value,
        (deliverables.value + '-' + scenes.value).toLowerCase() + '-copy') } }, 'Open'),
      el('button', { type: 'button', id: 'design-blank', on: { click: () => openFrom('from=blank', '') } }, 'Blank'),
      el('select', { id: 'design-user', on: { change: (e) => { if (e.target.value) openFrom('from=user&name=' + encodeURIComponent(e.target.value), e.target.value); } } }),
      el('button', { type: 'button', id: 'design-import', on: { click: () => { d$('design-file').value = ''; d$('design-file').click(); } } }, 'Import…'),
      el('input', { type: 'file', id: 'design-file', accept: '.json,application/json', hidden: true,
        on: { change: (e) => { if (e.target.files[0]) importDesign(e.target.files[0]); } } }),
      el('button', { type: 'button', id: 'design-undo', title: 'Ctrl+Z', on: { click: undoEdit } }, 'Undo'),
      el('button', { type: 'button', id: 'design-redo', title: 'Ctrl+Shift+Z', on: { click: redoEdit } }, 'Redo')),
    el('div', { class: 'design-grid' },
      el('div', { class: 'design-column' },
        el('h3', {}, 'Objects ', el('span', { id: 'design-count', class: 'hint' })),
        el('ol', { id: 'design-objects' }),
        el('div', { class: 'row wrap' }, ...SHAPE_KINDS.map((k) => el('button', { type: 'button', 'data-add': k, on: { click: () => addObject(k) } }, '+ ' + k))),
        el('div', { class: 'row wrap' },
          el('button', { type: 'button', id: 'design-duplicate', on: { click: duplicateObject } }, 'Duplicate'),
          el('button', { type: 'button', id: 'design-delete', on: { click: deleteObject } }, 'Delete')),
        el('div', { id: 'design-object' })),
      el('div', { class: 'design-column' },
        el('div', { id: 'design-stage' }, el('img', { id: 'design-preview', alt: 'the design through the plug-in' }),
          (() => { const r = svg('svg', { id: 'design-ring' }); r.append(svg('circle', { r: 14 })); return r; })(),
          el('div', { id: 'design-busy', hidden: true }, 'rendering…')),
        el('div', { class: 'row' },
          el('input', { id: 'design-field', type: 'range', min: 0, max: 24, value: 12, 'aria-label': 'field',
            on: { input: (e) => { setCursorField(Number(e.target.value)); drawCurve(); renderDesign(false); },
              change: () => renderDesign(true) } }),
          el('output', { id: 'design-field-text' })),
        el('p', { id: 'design-timing', class: 'hint' }),
        el('p', { id: 'design-error', class: 'problems', role: 'alert', hidden: true })),
      el('div', { class: 'design-column' },
        el('h3', {}, 'Key'), el('div', { id: 'design-key' }), el('div', { id: 'design-curve' }))),
    el('h3', {}, 'Timeline ', el('span', { class: 'hint' }, 'drag the ruler to scrub; double-click a track to add a key; drag a key to move it; drag the picture to move the chosen object, Shift+drag to turn it')),
    el('div', { id: 'design-timeline' }),
    el('div', { class: 'row wrap' },
      el('label', {}, 'Name ', el('input', { id: 'design-name', type: 'text', maxlength: 40, size: 24, placeholder: 'my-transition' })),
      el('button', { type: 'button', id: 'design-save', on: { click: () => saveDesign(false) } }, 'Save to my scenes'),
      el('button', { type: 'button', id: 'design-export', on: { click: exportDesign } }, 'Export…')),
    el('p', { id: 'design-problems', class: 'problems', role: 'alert', hidden: true }),
    el('p', { id: 'design-saved', class: 'hint' }),
    el('p', { id: 'design-folder', class: 'hint' }));
  document.querySelector('main').before(section);
  d$('design-preview').addEventListener('pointerdown', startHandle);
  d$('design-preview').draggable = false;
  fillScenes();
  const toggle = el('button', { type: 'button', id: 'design-toggle', 'aria-pressed': 'false', on: { click: () => showDesign(section.hidden) } }, 'Design');
  d$('deliverables').after(toggle);
  document.addEventListener('keydown', (e) => {
    if (section.hidden || !(e.ctrlKey || e.metaKey) || e.target.tagName === 'INPUT') return;
    if (e.key.toLowerCase() === 'z') {
      e.preventDefault();
      if (e.shiftKey) redoEdit(); else undoEdit();
    }
  });
}

// The user's scenes in the studio's gallery: chosen, they play in the
// preview, the export and the command line by name (--scene NAME).
async function drawUserGallery() {
  let answer;
  try {
    answer = await callJson('GET', '/api/design/library');
  } catch (e) {
    return;
  }
  if (!answer) return;
  let box = d$('user-gallery');
  if (!box) {
    box = el('div', { id: 'user-gallery' });
    d$('gallery').after(el('h3', { id: 'user-gallery-title' }, 'Your scenes'), box);
    // A shipped scene chosen in the gallery replaces a user scene.
    d$('gallery').addEventListener('click', () => { delete page.state.userScene; markUserGallery(); }, true);
  }
  box.textContent = '';
  if (!answer.user.length) box.append(el('p', { class: 'hint' }, 'None yet: make one in the Design view.'));
  const deliverable = page.state.deliverable;
  for (const name of answer.user) {
    const image = el('img', { alt: '', class: 'user-thumb' });
    const thumb = el('button', { type: 'button', class: 'thumb', dataset: { userScene: name }, title: 'user:' + name,
      on: { click: () => { page.state.userScene = name; markUserGallery(); refresh(); } } },
      image, el('div', { class: 'caption' }, name));
    box.append(thumb);
    call('GET', '/api/design/thumb?deliverable=' + encodeURIComponent(deliverable) + '&name=' + encodeURIComponent(name))
      .then(async (r) => { if (r) image.src = URL.createObjectURL(await r.blob()); })
      .catch(() => { thumb.title = 'user:' + name + ' cannot be played by ' + deliverable; });
  }
  markUserGallery();
}

function markUserGallery() {
  for (const thumb of document.querySelectorAll('#user-gallery .thumb')) {
    thumb.setAttribute('aria-pressed', String(thumb.dataset.userScene === page.state.userScene));
  }
}

function showDesign(on) {
  d$('design-section').hidden = !on;
  document.querySelector('main').hidden = on;
  d$('design-toggle').setAttribute('aria-pressed', String(on));
  if (!on) drawUserGallery();
  if (on) {
    if (!design.doc) load(JSON.stringify({ format: 'current', objects: [], entries: [] }), '');
    setCursorField(page.field);
    refreshLibrary();
    changed();
  }
}

// The page's start (studio.js) has to have read the studio's info first.
(function waitForPage() {
  if (document.body.dataset.ready === 'true' && page.info) {
    buildView();
    drawUserGallery();
    // Another deliverable: the thumbnails are its pictures.
    d$('deliverables').addEventListener('click', () => setTimeout(drawUserGallery, 0));
    document.body.dataset.designReady = 'true';
  } else {
    setTimeout(waitForPage, 50);
  }
})();
