'use strict';
// Every action is a control line, posted as it is shown in "Command lines sent".
const token = new URLSearchParams(location.search).get('token') || '';
const $ = (id) => document.getElementById(id);
const keep = { transcript: 5000, sent: 500 };  // lines the page keeps

function trim(list, max) { while (list.childElementCount > max) list.firstElementChild.remove(); }

async function command(line) {
  const item = document.createElement('li');
  item.textContent = line;
  $('sent').append(item);
  trim($('sent'), keep.sent);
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
$('battery-set').addEventListener('click', () => command('set battery ' + $('battery-flags').value + ' ' + $('battery-value').value));
for (const n of [1, 2]) {
  for (const what of ['insert', 'remove']) {
    const b = document.createElement('button');
    b.id = 'psam-' + what + '-' + n;
    b.textContent = what + ' slot ' + n;
    b.addEventListener('click', () => command('psam ' + what + ' ' + n));
    $('psam').append(b);
  }
}

// The fault controls come from the simulator's own tables.
fetch('tables', { headers: { 'X-Talvo-Token': token } }).then((r) => r.json()).then((t) => {
  const any = new Option('* any command', '*');
  $('fault-cmd').append(any);
  for (const c of t.commands) $('fault-cmd').append(new Option(c.code + ' ' + c.name, c.code));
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
  if (el.dataset.family === 'log') el.className = 'log';
  if (!families.has(el.dataset.family)) {
    families.add(el.dataset.family);
    $('family').append(new Option(el.dataset.family, el.dataset.family));
  }
  el.hidden = !shown(el);
  const box = $('transcript');
  const atEnd = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
  box.append(el);
  trim(box, keep.transcript);
  if (atEnd) box.scrollTop = box.scrollHeight;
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
  $('temperature-state').textContent = v.temperature || '?';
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

const events = new EventSource('events?token=' + token);
events.onopen = () => { $('link').textContent = 'live'; $('link').className = 'up'; };
events.onerror = () => { $('link').textContent = 'disconnected'; $('link').className = 'down'; };
events.addEventListener('line', (e) => addLine(JSON.parse(e.data).text));
events.addEventListener('printer', (e) => showPrinter(JSON.parse(e.data)));
events.addEventListener('sheet', (e) => addSheet(JSON.parse(e.data)));
