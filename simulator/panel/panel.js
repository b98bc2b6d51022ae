'use strict';
// Every action is a control line, posted as it is shown in "Command lines sent".
const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const keep = { transcript: 5000, sent: 500, gpio: 200 };  // lines the page keeps

// A list keeps its newest max lines, and shows its end unless the reader has scrolled up in it: a
// flag kept on scrolling, since the list can also be made shorter by the page's layout.
function append(list, max, el) {
  if (!('follow' in list.dataset)) {
    list.dataset.follow = '1';
    list.addEventListener('scroll', () => {
      list.dataset.follow = list.scrollTop + list.clientHeight >= list.scrollHeight - 4 ? '1' : '';
    });
  }
  list.append(el);
  while (list.childElementCount > max) list.firstElementChild.remove();
  if (list.dataset.follow) list.scrollTop = list.scrollHeight;
}

async function command(line) {
  const item = document.createElement('li');
  item.textContent = line;
  append($('sent'), keep.sent, item);
  try {
    const r = await fetch('cmd', { method: 'POST', headers: { 'X-Talvo-Token': token }, body: line });
    const j = await r.json();
    item.title = j.reply;
    if (j.reply.startsWith('err')) { item.className = 'err'; item.textContent = line + '  → ' + j.reply; }
    return j.reply;
  } catch (e) {
    item.className = 'err';
    item.textContent = line + '  → ' + e;
    return 'err ' + e;
  }
}

// A control word that may hold spaces or quotes, as the control language reads one.
function quote(text) { return '"' + text.replace(/\\/g, '\\\\').replace(/"/g, '\\"') + '"'; }

document.querySelectorAll('button[data-cmd]').forEach((b) => b.addEventListener('click', () => command(b.dataset.cmd)));
$('line-send').addEventListener('click', async () => { $('reply').textContent = (await command($('line').value)) || '(no lines)'; });
$('line').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('line-send').click(); });
$('condition-set').addEventListener('click', () => command('printer condition ' + $('condition').value));
$('ps2-send').addEventListener('click', () => {
  const n = parseInt($('ps2-chunks').value, 10);
  command('ps2 line ' + quote($('ps2-text').value) + (n > 0 ? ' chunks=' + n : ''));
});

// A field the simulator's state fills in, until the tester types in it; sending from it hands
// it back to the state.
function offer(field, value) { if (!field.dataset.edited) field.value = value; }
function edited(field) { field.addEventListener('input', () => { field.dataset.edited = '1'; }); return field; }
function sendFrom(field, line) { delete field.dataset.edited; return command(line); }
function element(tag, props, ...children) {
  const el = Object.assign(document.createElement(tag), props);
  el.append(...children);
  return el;
}
function button(id, text, line) {
  const b = element('button', { id, textContent: text });
  b.addEventListener('click', () => command(line));
  return b;
}
const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');

// The printer's condition as the simulator last told it: the cover button keeps its other bits.
let printerCondition = 0;
$('cover').addEventListener('click', () => command('printer condition ' + hex2(printerCondition ^ 4)));
edited($('temperature'));
$('temperature-set').addEventListener('click', () => sendFrom($('temperature'), 'printer temperature ' + $('temperature').value));

for (const n of [1, 2]) {
  const hex = edited(element('input', { id: 'psam-swap-hex-' + n, className: 'hex', title: 'power-up data of the new card' }));
  const tries = edited(element('input', { id: 'psam-tries-value-' + n, type: 'number', min: 0, max: 255, value: 3 }));
  const swap = element('button', { id: 'psam-swap-' + n, textContent: 'swap' });
  swap.addEventListener('click', () => sendFrom(hex, 'psam swap ' + n + ' ' + hex.value));
  const setTries = element('button', { id: 'psam-tries-set-' + n, textContent: 'set' });
  setTries.addEventListener('click', () => sendFrom(tries, 'psam tries ' + n + ' ' + tries.value));
  $('psam').append(element('div', { className: 'slot' },
    element('div', { className: 'row' }, element('b', { textContent: 'slot ' + n }),
      element('span', { id: 'psam-state-' + n, textContent: '?' }), element('span', { id: 'psam-tries-' + n }),
      button('psam-insert-' + n, 'insert', 'psam insert ' + n), button('psam-remove-' + n, 'remove', 'psam remove ' + n)),
    element('div', { className: 'row' }, element('span', { className: 'group' }, 'tries left ', tries, ' ', setTries),
      element('span', { className: 'group' }, 'new card ', hex, ' ', swap))));
}

// Battery: the flag bits the page shows as boxes; the others are sent back as the state has them.
const batteryBits = ['battery-ext', 'battery-charging', 'battery-full'];
let batteryFlags = 0;
function sendBattery() {
  if ($('battery-value').value === '') return;  // a field being cleared to type a level
  let flags = batteryFlags;
  for (const id of batteryBits) {
    const bit = Number($(id).dataset.bit);
    flags = $(id).checked ? flags | bit : flags & ~bit;
  }
  return sendFrom($('battery-value'), 'set battery 0x' + hex2(flags) + ' ' + $('battery-value').value);
}
for (const id of batteryBits) $(id).addEventListener('change', sendBattery);
edited($('battery-value')).addEventListener('change', sendBattery);
$('battery-slider').addEventListener('input', () => {
  $('battery-value').value = $('battery-slider').value;
  $('battery-value').dataset.edited = '1';  // a state told while it is dragged leaves it where it is
});
$('battery-slider').addEventListener('change', sendBattery);

// The fault controls come from the simulator's own tables.
const commandNames = { '*': 'any command' };
fetch('tables', { headers: { 'X-Talvo-Token': token } }).then((r) => r.json()).then((t) => {
  const any = new Option('* any command', '*');
  $('fault-cmd').append(any);
  for (const c of t.commands) {
    $('fault-cmd').append(new Option(c.code + ' ' + c.name, c.code));
    commandNames[c.code] = c.name;
  }
  if (lastShown.faults) showFaults(lastShown.faults);  // a state that came first gets its names
  for (const f of t.faults) {
    const o = new Option(f.usage, f.name);
    o.dataset.argument = f.argument ? '1' : '';
    $('fault-kind').append(o);
  }
  showArgument();
});
function showArgument() {
  const kind = $('fault-kind').selectedOptions[0];
  $('fault-arg').hidden = !(kind && kind.dataset.argument);
  if (kind) $('fault-arg').placeholder = kind.text.split(' ').slice(1).join(' ');
}
$('fault-kind').addEventListener('change', showArgument);
$('fault-set').addEventListener('click', () => {
  const kind = $('fault-kind').selectedOptions[0];
  const count = parseInt($('fault-count').value, 10);
  let line = 'fault ' + $('fault-cmd').value + (count > 0 ? ' count=' + count : '') + ' ' + kind.value;
  if (kind.dataset.argument) line += ' ' + $('fault-arg').value;
  command(line);
});

// The transcript: each line keeps its family (the frame's type, or "log") for the filter.
const families = new Set();
function family(text) {
  const m = /^\[[ 0-9.]+\] (->|<-) ([0-9A-F]{2})\//.exec(text);
  if (m) return 'type ' + m[2];
  if (/^\[[ 0-9.]+\] -> gpio /.test(text)) return 'gpio';
  if (/^\[[ 0-9.]+\] -- log /.test(text)) return 'log';
  const o = /^\[[ 0-9.]+\] -- ([a-zA-Z0-9]+)/.exec(text);
  return o ? o[1] : 'other';
}
function shown(el) {
  const f = $('family').value, s = $('search').value.toLowerCase();
  return (!f || el.dataset.family === f) && (!s || el.textContent.toLowerCase().includes(s));
}
function refilter() { for (const el of $('transcript').children) el.hidden = !shown(el); }
$('family').addEventListener('change', refilter);
$('search').addEventListener('input', refilter);
function addLine(text) {
  const el = document.createElement('div');
  el.textContent = text;
  el.dataset.family = family(text);
  if (el.dataset.family === 'log' || el.dataset.family === 'gpio') el.className = el.dataset.family;
  if (el.dataset.family === 'gpio') addGpio(text.split('\n')[0]);
  if (!families.has(el.dataset.family)) {
    families.add(el.dataset.family);
    $('family').append(new Option(el.dataset.family, el.dataset.family));
  }
  el.hidden = !shown(el);
  append($('transcript'), keep.transcript, el);
}

let paperRev = 0;
function showPrinter(p) {
  const v = {};
  for (const l of p.values.split('\n')) {
    const w = l.split(' ');
    if (w[0] === 'printer' && w.length > 2) v[w[1]] = w.slice(2).join(' ');
  }
  const cond = parseInt(v.condition || '0', 16);
  $('paper-state').textContent = v.paper === 'in' ? 'in' : v.paper === '0' ? 'out' : v.paper + ' dot lines left';
  $('paper-state').className = v.paper === '0' ? 'bad' : '';
  const names = [[1, 'no paper'], [2, 'over-temperature'], [4, 'cover open'], [8, 'bad data'], [16, 'fault']];
  $('condition-state').textContent = (v.condition || '?') + (cond ? ' ' + names.filter((n) => cond & n[0]).map((n) => n[1]).join(', ') : ' ok');
  $('condition-state').className = cond ? 'bad' : '';
  const t = (v.temperature || '?').split(' ');
  $('temperature-state').textContent = t[0] + ' degrees' + (t[1] ? ', status ' + t[1] : '');
  $('limit-state').textContent = (v.limit || '?') + ' degrees';
  offer($('temperature'), t[0]);
  printerCondition = cond;
  $('cover').textContent = cond & 4 ? 'close cover' : 'open cover';
  const img = $('current');
  if (p.rows > 0) img.src = 'paper.png?token=' + token + '&rev=' + (++paperRev);
  img.hidden = p.rows === 0;
  img.dataset.rows = p.rows;
}
const sheetsSeen = new Set();
function addSheet(s) {
  if (sheetsSeen.has(s.file)) return;
  sheetsSeen.add(s.file);
  const li = document.createElement('li');
  const src = 'sheets/' + s.file + '?token=' + token;
  const a = document.createElement('a');
  a.href = src;
  a.download = s.file;
  a.textContent = s.file + ' (' + s.height + ' dot lines)';
  const img = document.createElement('img');
  img.src = src;
  img.className = 'sheet';
  img.dataset.file = s.file;
  li.append(a, img);
  $('sheets').append(li);
}

// The GPIO driver's calls, each write with what its record means (the simulator's reading).
function addGpio(first) {
  const text = first.replace(/^\[[ 0-9.]+\] -> gpio /, '');
  const m = /^(.*) (\([^()]*\))$/.exec(text);
  const row = element('div', {}, m ? m[1] + ' ' : text);
  if (m) row.append(element('span', { className: 'meaning', textContent: m[2] }));
  append($('gpio'), keep.gpio, row);
}

// A values line's words after its head: name=value pairs, and bare words as true.
function fields(words) {
  const f = {};
  for (const w of words) {
    const i = w.indexOf('=');
    if (i > 0) f[w.slice(0, i)] = w.slice(i + 1); else f[w] = true;
  }
  return f;
}

// Headless browsers play nothing: tones counts the tones scheduled, blocked those not allowed.
const sound = { ctx: null, playing: null, tones: 0, blocked: 0 };
window.talvoPanel = sound;
document.addEventListener('click', () => {
  // Browsers let audio start only from a gesture: the first click makes the context.
  if (!sound.ctx && window.AudioContext) sound.ctx = new AudioContext();
  const allowed = () => { $('sound-note').textContent = ''; $('sound-note').className = 'hint'; };
  if (sound.ctx && sound.ctx.state !== 'running') sound.ctx.resume().then(allowed, () => {});
  else if (sound.ctx) allowed();
}, true);
function tone(b) {
  if ($('mute').checked || b.beeps === 0 || b.length === 0) return;
  const c = sound.ctx;
  if (!c || c.state !== 'running') {
    ++sound.blocked;
    $('sound-note').textContent = 'a beep was not sounded: the browser allows sound after a click on the page';
    $('sound-note').className = 'hint bad';
    return;
  }
  // Each beep is followed by a gap of its own length.
  const len = b.length / 1000, t0 = c.currentTime + 0.01, osc = c.createOscillator(), gain = c.createGain();
  osc.type = 'square';
  osc.frequency.value = 2000;
  gain.gain.setValueAtTime(0, t0);
  for (let i = 0; i < b.beeps; i++) {
    gain.gain.setValueAtTime(0.2 * Math.min(b.loudness, 127) / 127, t0 + 2 * i * len);
    gain.gain.setValueAtTime(0, t0 + (2 * i + 1) * len);
  }
  osc.connect(gain).connect(c.destination);
  // One buzzer: a new request's pattern takes over from one still sounding.
  if (sound.playing) sound.playing.stop();
  sound.playing = osc;
  osc.start(t0);
  osc.stop(t0 + 2 * b.beeps * len);
  ++sound.tones;
}
// The highest request count told: only a later request sounds. The first state a stream tells is
// the latest, and the older ones kept follow it, so a count may go back or the buzzer be off again.
let buzzerCount = null;
function showLeds(leds) {
  $('leds').replaceChildren(...leds.map((w) => {
    const lamp = element('span', { className: 'lamp' + (w[2] === 'on' ? ' on' : ''), textContent: 'LED ' + w[1],
      title: w.slice(3).join(' ') });
    lamp.dataset.led = w[1];
    return lamp;
  }));
  if (!leds.length) $('leds').append(element('span', { className: 'hint', textContent: 'no LED switched yet' }));
}
function showBuzzer(line) {
  const svg = $('buzzer-pattern');
  if (!line || line[1] === 'off') {
    $('buzzer-state').textContent = 'buzzer off';
    svg.replaceChildren();
    if (buzzerCount === null) buzzerCount = 0;  // no request answered yet: the first one sounds
    return;
  }
  const f = fields(line.slice(1));
  const b = { beeps: Number(f.beeps), loudness: Number(f.loudness), length: Number(f.length), count: Number(f.count) };
  $('buzzer-state').textContent = 'buzzer: ' + b.beeps + ' beeps of ' + b.length + ' ms, each with a gap as long, loudness ' +
    b.loudness + '/127; request ' + b.count + ' (' + f.bytes + ')';
  const total = Math.max(1, 2 * b.beeps * b.length);
  svg.setAttribute('viewBox', '0 0 ' + total + ' 10');
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.dataset.count = b.count;
  const rects = [];
  for (let i = 0; i < b.beeps; i++) {
    const r = document.createElementNS('http://www.w3.org/2000/svg', 'rect');
    for (const [k, val] of [['x', 2 * i * b.length], ['y', 0], ['width', b.length], ['height', 10]]) r.setAttribute(k, val);
    rects.push(r);
  }
  svg.replaceChildren(...rects);
  if (buzzerCount !== null && b.count > buzzerCount) tone(b);
  buzzerCount = Math.max(buzzerCount || 0, b.count);
}

function showPsam(lines) {
  for (const w of lines.filter((l) => l[0] === 'psam')) {
    const n = w[1], f = fields(w.slice(2));
    const tries = (f.tries || '?/?').split('/');
    const present = f.card === true;
    $('psam-state-' + n).textContent = [present ? 'card' : 'empty', f.powered && 'powered', f.silent && 'silent']
      .filter(Boolean).join(', ');
    const locked = present && tries[0] === '0';
    $('psam-tries-' + n).textContent = 'tries ' + tries[0] + ' of ' + tries[1] + (locked ? ', locked' : '');
    $('psam-tries-' + n).className = locked ? 'locked' : '';
    // The new card's default: this one's power-up data with its last byte changed.
    const up = f['power-up'] || '';
    offer($('psam-swap-hex-' + n), up.length >= 2 ? up.slice(0, -2) + hex2((parseInt(up.slice(-2), 16) + 1) & 255) : '3B00');
    offer($('psam-tries-value-' + n), tries[0]);
  }
}

function showSim(lines) {
  const w = lines.find((l) => l[0] === 'sim' && l[1] !== 'item');
  if (!w) return;
  $('sim-state').textContent = w[1] === 'present' ? 'present' : 'absent';
  $('sim-state').className = w[1] === 'present' ? '' : 'bad';
  $('sim-iccid').textContent = 'ICCID ' + (fields(w.slice(2)).iccid || '(none)');
}

// The state code the library reports to Java for these flags.
function javaState(f) { return f & 1 ? (f & 16 ? 1 : f & 4 ? 4 : 3) : f & 16 ? 5 : 2; }
function showBattery(lines) {
  const w = lines.find((l) => l[0] === 'battery');
  if (!w) return;
  batteryFlags = Number(w[1]);
  const value = Number(w[2]);
  const words = [[1, 'external power'], [4, 'charging'], [16, 'full']].filter((b) => batteryFlags & b[0]).map((b) => b[1]);
  $('battery-level').textContent = value + ' (' + w[2] + ')';
  $('battery-flags-state').textContent = w[1] + (words.length ? ': ' + words.join(', ') : ': on battery');
  $('battery-state').textContent = String(javaState(batteryFlags));
  for (const id of batteryBits) $(id).checked = (batteryFlags & Number($(id).dataset.bit)) !== 0;
  offer($('battery-value'), value);
  if (!$('battery-value').dataset.edited) $('battery-slider').value = value;
}

// Each command's faults with a button that clears them alone.
function showFaults(faults) {
  const groups = new Map();
  for (const l of faults.split('\n').filter(Boolean)) {
    const target = l.split(' ')[0];
    if (!groups.has(target)) groups.set(target, []);
    groups.get(target).push(l.slice(target.length + 1));
  }
  $('active-faults').replaceChildren(...Array.from(groups, ([target, list]) => {
    const li = element('li', {}, element('b', { textContent: target + ' ' + (commandNames[target] || '') }),
      ': ' + list.join('; '), button('', 'clear', 'faults-clear ' + target));
    li.dataset.target = target;
    return li;
  }));
}

// A list is made anew only when its lines changed, so that a click or a hover is not lost to it.
const lastShown = {};
function changed(key, text) {
  if (lastShown[key] === text) return false;
  lastShown[key] = text;
  return true;
}
function showState(s) {
  const lines = s.values.split('\n').filter(Boolean).map((l) => l.split(' '));
  const leds = lines.filter((w) => w[0] === 'led'), buzzer = lines.find((w) => w[0] === 'buzzer');
  if (changed('leds', leds.join('\n'))) showLeds(leds);
  if (changed('buzzer', String(buzzer))) showBuzzer(buzzer);
  showPsam(lines);
  showSim(lines);
  showBattery(lines);
  if (changed('faults', s.faults)) showFaults(s.faults);
  if (changed('ps2', s.ps2_faults)) {
    $('ps2-faults').replaceChildren(...s.ps2_faults.split('\n').filter(Boolean).map((l) => element('li', { textContent: l })));
  }
}

const events = new EventSource('events?token=' + token);
events.onopen = () => { $('link').textContent = 'live'; $('link').className = 'up'; };
events.onerror = () => { $('link').textContent = 'disconnected'; $('link').className = 'down'; };
events.addEventListener('end', () => {
  events.close();
  $('link').textContent = 'the run ended';
  $('link').className = 'down';
});
events.addEventListener('line', (e) => addLine(JSON.parse(e.data).text));
events.addEventListener('printer', (e) => showPrinter(JSON.parse(e.data)));
events.addEventListener('sheet', (e) => addSheet(JSON.parse(e.data)));
events.addEventListener('state', (e) => showState(JSON.parse(e.data)));
