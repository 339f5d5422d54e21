// The plant's retained topics as the forwarders and the witness publish
// them (docs/plant.md), made up for a board to read: a station's forwarder
// status, its day summaries with their hours, its devices' latest tests and
// the witness's checkpoint. Shared by the board's test and its benchmark.
'use strict';

const path = require('path');
const { execFileSync } = require('child_process');

// MQTT.js from the board's own pinned modules.
function modules(name) {
  return require(path.join(__dirname, '..', '..', 'board', 'node_modules', name));
}

// A topic level as the forwarder writes a station's name.
function level(name) {
  if (name === '') return '%';
  let out = '';
  for (const ch of name) {
    const cp = ch.codePointAt(0);
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || '%/+#'.includes(ch))
      out += [...Buffer.from(ch)].map((b) => '%' + b.toString(16).toUpperCase().padStart(2, '0')).join('');
    else out += ch;
  }
  return out;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// The journal's time form: local time with milliseconds and offset.
function journalTime(date) {
  const off = -date.getTimezoneOffset();
  const sign = off >= 0 ? '+' : '-';
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate()) + 'T' +
    pad(date.getHours()) + ':' + pad(date.getMinutes()) + ':' + pad(date.getSeconds()) + '.' +
    pad(date.getMilliseconds(), 3) + sign + pad(Math.floor(Math.abs(off) / 60)) + ':' + pad(Math.abs(off) % 60);
}

function localDay(date) {
  return date.getFullYear() + '-' + pad(date.getMonth() + 1) + '-' + pad(date.getDate());
}

function source(name) {
  let h = 0x811c9dc5;
  for (const b of Buffer.from(name)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return (h.toString(16).padStart(8, '0') + 'c0ffee00').slice(0, 16);
}

function forwarderStatus(station, state, extra = {}) {
  return Object.assign({
    state, host: 'host-' + station.replace(/\W+/g, '').toLowerCase(), folder: '/srv/ovik3/results',
    source: source(station), client: 'ovik3-forward-test', stations: [station], position: null,
    last_error: null, time: journalTime(new Date()),
  }, extra);
}

// A day's summary from its hours: [[hour, gut, schlecht], ...]; the other
// figures as given.
function summary(station, day, hours, extra = {}) {
  const all = [];
  for (let h = 0; h < 24; h++) all.push({ hour: h, tests: 0, gut: 0, schlecht: 0 });
  let gut = 0, schlecht = 0;
  for (const [h, g, s] of hours) {
    all[h].gut += g;
    all[h].schlecht += s;
    all[h].tests += g + s;
    gut += g;
    schlecht += s;
  }
  return Object.assign({
    station, day, source: source(station), tests: gut + schlecht, gut, schlecht, unklar: 0, offen: 0,
    yield: gut + schlecht ? gut / (gut + schlecht) : null, units: gut + schlecht, first_pass: gut,
    fpy: gut + schlecht ? gut / (gut + schlecht) : null, retests: 0, no_unit: 0, hours: all,
    causes: schlecht ? { '>GW': schlecht } : {}, last_record: journalTime(new Date()),
  }, extra);
}

function deviceTest(station, port, address, result, dut, secondsAgo) {
  const t = journalTime(new Date(Date.now() - secondsAgo * 1000));
  return {
    time: t, station, user: 'pruef', program: 'ovik3ctl', version: '1.1.0', pid: 4711, port,
    device: '/dev/null', address, id: 'ZEB-OVIK3-000' + address, minwert: 300.0, maxwert: 700.0, mode: 1,
    status1: result === 'GUT' ? 64 : 128, status2: 0, result, acknowledged: true, answer: null,
    status_time: t, reason: null, dut, source: source(station),
  };
}

// The witness's message for a source's day: the checkpoint as a text, with
// a signature field (the board shows, it does not verify).
function checkpoint(src, day, stations, count, breaks = [], unwitnessed = []) {
  const cp = {
    source: src, file: 'ovik3-' + day + '.jsonl', day, stations, count, last_seq: count,
    last_hash: '0'.repeat(64), breaks, unwitnessed, received: journalTime(new Date()), witness: 'quality',
  };
  return { checkpoint: JSON.stringify(cp), signature: '00'.repeat(64), key: '11'.repeat(32) };
}

// Publishes [topic, object|string] pairs retained at QoS 1 and resolves
// once the broker acknowledged every one.
async function publishAll(url, options, messages) {
  const mqtt = modules('mqtt');
  const client = await mqtt.connectAsync(url, Object.assign({ protocolVersion: 5, reconnectPeriod: 0 }, options));
  try {
    const window = 200;
    for (let i = 0; i < messages.length; i += window) {
      await Promise.all(messages.slice(i, i + window).map(([topic, payload, retain = true]) =>
        client.publishAsync(topic, typeof payload === 'string' ? payload : JSON.stringify(payload),
                            { qos: 1, retain })));
    }
  } finally {
    await client.endAsync();
  }
}

// Debian's chromium, or the one OVIK3_CHROMIUM names.
function chromium() {
  if (process.env.OVIK3_CHROMIUM) return process.env.OVIK3_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) {
      // the next
    }
  }
  throw new Error('no chromium on PATH (or set OVIK3_CHROMIUM)');
}

// Its flags for a test: nothing of its own on the network, and the broker's
// key of the test's own CA trusted, as a plant's browsers trust its CA.
function chromiumArgs(spki) {
  return ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
          '--disable-component-update', '--disable-sync', '--ignore-certificate-errors-spki-list=' + spki];
}

// until(station, {data-* attribute: value}, what): waits up to ms for the
// station's row to carry them all, and says ok or fail with what it holds.
function rowWatcher(page, ok, fail, ms = 5000) {
  const row = (name) => page.locator(`tr[data-station="${name}"]`);
  return async (name, want, what) => {
    const deadline = Date.now() + ms;
    let got;
    for (;;) {
      got = (await row(name).count()) ? await row(name).evaluate((tr) => Object.assign({}, tr.dataset)) : {};
      if (Object.entries(want).every(([k, v]) => String(got[k]) === String(v))) return ok(what);
      if (Date.now() > deadline) return fail(what + ': ' + JSON.stringify(got));
      await page.waitForTimeout(50);
    }
  };
}

module.exports = { modules, chromium, chromiumArgs, rowWatcher, level, journalTime, localDay, source, forwarderStatus, summary, deviceTest,
                   checkpoint, publishAll };
