// The plant board: the stands' retained topics on the plant's broker, one
// row per station. It reads only; what it shows is what the broker holds.
(function () {
  'use strict';

  const params = new URLSearchParams(location.search);
  // An online stand whose records stop for this long is marked stuck.
  const QUIET_MS = Number(params.get('still') || 10) * 60 * 1000;
  // Shift starts (local hours): early, late, night.
  const SHIFTS = (params.get('schichten') || '6,14,22').split(',').map(Number);
  // No message larger than this reaches the page (as ovik3ctl plant takes).
  const MAX_PACKET = 1024 * 1024;
  const DAYS_KEPT = 7;

  // --- The model: what the broker said, by station -------------------------

  const stations = new Map(); // name -> station
  const forwarders = new Map(); // forwarder's own station -> its status
  const witness = new Map(); // "source/day" -> checkpoint (parsed)
  const forwardedBy = new Map(); // station -> the forwarders that name it
  const bySource = new Map(); // source -> the stations last drawn with it
  let unreadable = 0;
  let messages = 0;

  function station(name) {
    let s = stations.get(name);
    if (!s) {
      s = { name, devices: new Map(), summary: null, days: new Map(), source: null, row: null,
            chart: null, chartWanted: false, lastActivity: 0, drawnSource: undefined };
      stations.set(name, s);
      dirtyList = true;
    }
    return s;
  }

  // A topic level back to the station's name: %XX are the bytes of UTF-8.
  function unescapeLevel(level) {
    if (level === '%') return '';
    if (level.indexOf('%') < 0) return level;
    const bytes = [];
    const enc = new TextEncoder();
    for (let i = 0; i < level.length;) {
      if (level[i] === '%' && /^[0-9A-Fa-f]{2}$/.test(level.substr(i + 1, 2))) {
        bytes.push(parseInt(level.substr(i + 1, 2), 16));
        i += 3;
      } else {
        const cp = level.codePointAt(i);
        const ch = String.fromCodePoint(cp);
        for (const b of enc.encode(ch)) bytes.push(b);
        i += ch.length;
      }
    }
    return new TextDecoder().decode(new Uint8Array(bytes));
  }

  function localDay(date) {
    const d = date || new Date();
    const p = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + p(d.getMonth() + 1) + '-' + p(d.getDate());
  }

  function timeOf(text) {
    const t = Date.parse(text || '');
    return Number.isFinite(t) ? t : 0;
  }

  function touch(s, text) {
    const t = timeOf(text);
    if (t > s.lastActivity) s.lastActivity = t;
  }

  function parseJson(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      unreadable++;
      return undefined;
    }
  }

  function onMessage(topic, payload, retained) {
    messages++;
    const levels = topic.split('/');
    if (levels[0] !== 'ovik3' || levels.length < 3) return;
    const text = new TextDecoder().decode(payload);
    const gone = payload.length === 0; // a retained topic cleared
    if (levels[1] === 'witness' && levels.length === 4) {
      const key = levels[2] + '/' + levels[3];
      if (gone) {
        witness.delete(key);
      } else {
        const outer = parseJson(text);
        const cp = outer && typeof outer.checkpoint === 'string' ? parseJson(outer.checkpoint) : undefined;
        if (cp && typeof cp === 'object') witness.set(key, cp);
      }
      for (const s of bySource.get(levels[2]) || []) markDirty(s);
      return;
    }
    const name = unescapeLevel(levels[1]);
    const leaf = levels[levels.length - 1];
    if (levels.length === 3 && leaf === 'forwarder') {
      let status = null;
      if (!gone) {
        status = text.trim();
        // The older forwarders say only the word.
        if (status === 'online' || status === 'offline') status = { state: status };
        else status = parseJson(text);
        if (!status || typeof status !== 'object') return;
      }
      const before = forwarders.get(name);
      if (status && status.will === true) {
        // A will knows only what its forwarder knew at the connect: the
        // stations heard since stay, and it went offline as it came (of a
        // retained one, when is not known).
        const known = new Set(stationsOf(status));
        for (const other of before ? stationsOf(before) : []) known.add(other);
        status.stations = [...known];
        status.lostAt = retained ? 0 : Date.now();
      }
      for (const other of before ? stationsOf(before) : []) {
        const set = forwardedBy.get(other);
        if (set) set.delete(name);
        if (stations.has(other)) markDirty(stations.get(other));
      }
      if (status) {
        forwarders.set(name, status);
        markDirty(station(name));
        for (const other of stationsOf(status)) {
          if (!forwardedBy.has(other)) forwardedBy.set(other, new Set());
          forwardedBy.get(other).add(name);
          markDirty(station(other));
        }
      } else {
        forwarders.delete(name);
        if (stations.has(name)) markDirty(stations.get(name));
      }
      return;
    }
    if (gone) {
      // A retained topic cleared: what it said goes.
      const s = stations.get(name);
      if (!s) return;
      if (levels.length === 3 && leaf === 'summary') s.summary = null;
      else if (levels.length === 4 && levels[2] === 'summary') s.days.delete(levels[3]);
      else if (levels.length === 5 && leaf === 'test') s.devices.delete(levels[2] + '/' + levels[3]);
      markDirty(s);
      return;
    }
    if (levels.length === 3 && leaf === 'summary') {
      const sum = parseJson(text);
      if (!sum || typeof sum !== 'object') return;
      const s = station(name);
      s.summary = sum;
      if (sum.source) s.source = sum.source;
      touch(s, sum.last_record);
      markDirty(s);
    } else if (levels.length === 4 && levels[2] === 'summary') {
      const sum = parseJson(text);
      if (!sum || typeof sum !== 'object') return;
      const s = station(name);
      s.days.set(levels[3], sum);
      // Only the last days are a baseline; an old retained day is dropped.
      if (s.days.size > DAYS_KEPT + 1) {
        const oldest = [...s.days.keys()].sort()[0];
        s.days.delete(oldest);
      }
      markDirty(s);
    } else if ((levels.length === 3 && leaf === 'tests') || (levels.length === 5 && leaf === 'test')) {
      const test = parseJson(text);
      if (!test || typeof test !== 'object') return;
      const s = station(name);
      const port = levels.length === 5 ? levels[2] : String(test.port || '?');
      const address = levels.length === 5 ? levels[3] : String(test.address || '?');
      const key = port + '/' + address;
      const known = s.devices.get(key);
      // A finished test and the retained latest may come in either order.
      if (!known || timeOf(test.time) >= timeOf(known.time)) s.devices.set(key, test);
      if (test.source) s.source = s.source || test.source;
      touch(s, test.status_time || test.time);
      markDirty(s);
    }
  }

  // --- What a row shows, derived from the model ----------------------------

  function stationsOf(status) {
    return Array.isArray(status.stations) ? status.stations.filter((n) => typeof n === 'string') : [];
  }

  // The station's own forwarder, else one whose folder holds its records
  // (an online one before others).
  function forwarderOf(s) {
    if (forwarders.has(s.name)) return forwarders.get(s.name);
    let found = null;
    for (const name of forwardedBy.get(s.name) || []) {
      const status = forwarders.get(name);
      if (status && (!found || status.state === 'online')) found = status;
    }
    return found;
  }

  function stateOf(s, now) {
    const f = forwarderOf(s);
    if (!f) return { state: 'offline', text: 'kein Forwarder gemeldet' };
    if (f.state !== 'online' && f.will === true)
      return { state: 'offline', text: (f.lostAt ? 'offline seit ' + clock(f.lostAt) : 'offline') +
               ', Verbindung verloren' };
    if (f.state !== 'online') {
      const since = timeOf(f.time);
      return { state: 'offline', text: since ? 'offline seit ' + clock(since) : 'offline' };
    }
    if (f.last_error && typeof f.last_error === 'object') {
      const e = f.last_error;
      return { state: 'stuck', text: 'Störung: ' + (e.kind || '?') + (e.text ? ' – ' + e.text : '') };
    }
    if (s.lastActivity && now - s.lastActivity > QUIET_MS)
      return { state: 'stuck', text: 'still seit ' + age(now - s.lastActivity) };
    if (!s.lastActivity) return { state: 'online', text: 'online, noch kein Test' };
    return { state: 'online', text: 'online' };
  }

  function sourceOf(s) {
    if (s.source) return s.source;
    const f = forwarderOf(s);
    return f && f.source ? f.source : null;
  }

  function witnessOf(s, today) {
    const source = sourceOf(s);
    const cp = source ? witness.get(source + '/' + today) : null;
    if (!cp) return { state: 'unwitnessed', text: source ? 'noch kein Prüfpunkt' : 'Quelle unbekannt' };
    const breaks = Array.isArray(cp.breaks) ? cp.breaks : [];
    const gaps = Array.isArray(cp.unwitnessed) ? cp.unwitnessed : [];
    if (breaks.length) {
      const b = breaks[0];
      return { state: 'broken', text: 'Kette gebrochen bei Nr. ' + b.seq + (b.why ? ': ' + b.why : '') +
               (breaks.length > 1 ? ' (+' + (breaks.length - 1) + ')' : '') };
    }
    if (gaps.length) {
      const g = gaps[0];
      return { state: 'unwitnessed', text: 'nicht bezeugt von Nr. ' + g.from_seq + ' bis ' + g.to_seq };
    }
    return { state: 'whole', text: 'ganz bis Nr. ' + cp.last_seq + ' (' + cp.count + ' Sätze)' };
  }

  // The newest summary first: the day's own topic may be from the
  // forwarder's start.
  function todayOf(s, today) {
    return s.summary && s.summary.day === today ? s.summary : s.days.get(today) || null;
  }

  // The p-chart's centre line from the station's own last days (not today):
  // SCHLECHT over the tests with a verdict.
  function baseline(s, today) {
    let bad = 0, n = 0, days = 0;
    for (const [day, sum] of s.days) {
      if (day >= today || !Array.isArray(sum.hours)) continue;
      days++;
      for (const h of sum.hours) {
        bad += h.schlecht || 0;
        n += (h.gut || 0) + (h.schlecht || 0);
      }
    }
    return n > 0 ? { p: bad / n, days, n } : null;
  }

  function pchart(s, today) {
    const sum = todayOf(s, today);
    const base = baseline(s, today);
    const x = [], p = [], ucl = [], lcl = [], centre = [];
    const drift = [];
    for (let hour = 0; hour < 24; hour++) {
      const h = sum && Array.isArray(sum.hours) ? sum.hours.find((e) => e.hour === hour) : null;
      const n = h ? (h.gut || 0) + (h.schlecht || 0) : 0;
      x.push(hour);
      p.push(n > 0 ? (100 * (h.schlecht || 0)) / n : null);
      if (base) {
        const sigma = n > 0 ? Math.sqrt((base.p * (1 - base.p)) / n) : null;
        centre.push(100 * base.p);
        ucl.push(sigma === null ? null : 100 * Math.min(1, base.p + 3 * sigma));
        lcl.push(sigma === null ? null : 100 * Math.max(0, base.p - 3 * sigma));
        if (sigma !== null && p[hour] > ucl[hour]) drift.push(hour);
      } else {
        centre.push(null), ucl.push(null), lcl.push(null);
      }
    }
    return { data: [x, p, ucl, centre, lcl], base, drift };
  }

  function shiftOf(hour) {
    const [early, late, night] = SHIFTS;
    if (hour >= early && hour < late) return 0;
    if (hour >= late && hour < night) return 1;
    return 2;
  }

  function shifts(s, today) {
    const sum = todayOf(s, today);
    const out = [0, 1, 2].map(() => ({ tests: 0, gut: 0, schlecht: 0 }));
    if (!sum || !Array.isArray(sum.hours)) return out;
    for (const h of sum.hours) {
      const t = out[shiftOf(h.hour)];
      t.tests += h.tests || 0;
      t.gut += h.gut || 0;
      t.schlecht += h.schlecht || 0;
    }
    return out;
  }

  // --- Text -----------------------------------------------------------------

  function clock(t) {
    return new Date(t).toLocaleTimeString('de-DE', { hour: '2-digit', minute: '2-digit' });
  }

  function age(ms) {
    const s = Math.max(0, Math.round(ms / 1000));
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min';
    if (s < 2 * 86400) return Math.floor(s / 3600) + ' h';
    return Math.floor(s / 86400) + ' Tagen';
  }

  function percent(v) {
    return typeof v === 'number' && Number.isFinite(v) ? (100 * v).toLocaleString('de-DE',
      { maximumFractionDigits: 1 }) + ' %' : '–';
  }

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  // --- Drawing: only what changed, at most once a frame ---------------------

  let dirty = new Set();
  let dirtyAll = false;
  let dirtyList = false;
  let scheduled = false;

  function markDirty(s) {
    dirty.add(s);
    schedule();
  }

  // The retained state comes in a burst, then an update now and then: rows
  // are drawn at most four times a second, not once for each message.
  const DRAW_MS = 250;
  let lastDraw = 0;

  function schedule() {
    if (scheduled) return;
    scheduled = true;
    setTimeout(() => requestAnimationFrame(draw), Math.max(0, lastDraw + DRAW_MS - Date.now()));
  }

  // A chart is made once its row comes near the screen: a thousand rows
  // need not draw a thousand charts no one sees.
  const nearScreen = typeof IntersectionObserver === 'undefined' ? null : new IntersectionObserver((seen) => {
    for (const entry of seen) {
      const s = stations.get(entry.target.dataset.station);
      if (s && entry.isIntersecting && !s.chartWanted) {
        s.chartWanted = true;
        nearScreen.unobserve(entry.target);
        markDirty(s);
      }
    }
  }, { rootMargin: '600px 0px' });

  const tbody = document.getElementById('stationen');

  function makeRow(s) {
    const tr = el('tr');
    tr.dataset.station = s.name;
    const cells = {};
    for (const c of ['station', 'zustand', 'geraete', 'tests', 'gut', 'schlecht', 'ausbeute', 'fpy',
                     'zeuge', 'karte', 'schichten']) {
      cells[c] = el('td', c);
      tr.appendChild(cells[c]);
    }
    for (const c of ['tests', 'gut', 'schlecht', 'ausbeute', 'fpy']) cells[c].classList.add('zahl');
    cells.station.appendChild(el('div', 'name', s.name));
    cells.stationInfo = cells.station.appendChild(el('div', 'klein'));
    cells.zustandText = cells.zustand.appendChild(el('div', 'zustand'));
    cells.zustandInfo = cells.zustand.appendChild(el('div', 'klein'));
    cells.karteInfo = el('div', 'klein');
    cells.karte.style.minHeight = '124px';
    s.row = { tr, cells };
    if (nearScreen) nearScreen.observe(tr);
    else s.chartWanted = true;
    return tr;
  }

  function drawChart(s, chart) {
    const cells = s.row.cells;
    if (typeof uPlot === 'undefined') return;
    if (!s.chartWanted) {
      if (!cells.karteInfo.parentNode) cells.karte.appendChild(cells.karteInfo);
    } else if (!s.chart) {
      const stepped = uPlot.paths && uPlot.paths.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined;
      const opts = {
        width: 260, height: 104, legend: { show: false }, cursor: { show: false },
        scales: { x: { time: false, range: [0, 23] }, y: { range: (u, min, max) => [0, Math.max(5, max || 0)] } },
        axes: [{ size: 30, space: 30, values: (u, v) => v.map((h) => h + 'h') },
               { size: 44, values: (u, v) => v.map((p) => p + ' %') }],
        series: [{},
                 { stroke: '#b3261e', width: 2, points: { show: true, size: 4 }, spanGaps: false },
                 // A limit for each hour with tests: a mark there, joined
                 // where hours follow one another.
                 { stroke: '#555', width: 1, dash: [4, 3], paths: stepped, points: { show: true, size: 3 } },
                 { stroke: '#1b7f3b', width: 1 },
                 { stroke: '#555', width: 1, dash: [4, 3], paths: stepped, points: { show: true, size: 3 } }],
      };
      s.chart = new uPlot(opts, chart.data, cells.karte);
      cells.karte.appendChild(cells.karteInfo);
      // The space the chart takes, kept while it is not drawn yet.
      cells.karte.style.minHeight = '';
    } else {
      s.chart.setData(chart.data);
    }
    const info = cells.karteInfo;
    info.textContent = '';
    if (!chart.base) {
      info.textContent = 'keine Grenzen: noch keine Vortage';
    } else {
      info.textContent = 'Mittel ' + percent(chart.base.p) + ' aus ' + chart.base.days + ' Tagen';
      if (chart.drift.length) {
        info.appendChild(document.createTextNode(' · '));
        info.appendChild(el('span', 'drift', 'über 3σ: ' + chart.drift.map((h) => h + ' Uhr').join(', ')));
      }
    }
  }

  function drawRow(s, now, today) {
    if (!s.row) makeRow(s);
    const { tr, cells } = s.row;
    const st = stateOf(s, now);
    const wt = witnessOf(s, today);
    const sum = todayOf(s, today);
    const source = sourceOf(s);
    if (source !== s.drawnSource) {
      if (bySource.has(s.drawnSource)) bySource.get(s.drawnSource).delete(s);
      if (!bySource.has(source)) bySource.set(source, new Set());
      bySource.get(source).add(s);
      s.drawnSource = source;
    }
    tr.dataset.state = st.state;
    tr.dataset.witness = wt.state;
    const f = forwarderOf(s);
    cells.stationInfo.textContent = f && f.host ? 'Rechner ' + f.host : '';
    cells.zustandText.textContent = { online: 'online', offline: 'offline', stuck: 'hängt' }[st.state];
    cells.zustandInfo.textContent = st.state === 'online' ? '' : st.text;

    cells.geraete.textContent = '';
    const keys = [...s.devices.keys()].sort();
    for (const key of keys) {
      const t = s.devices.get(key);
      const line = el('div', 'geraet');
      line.appendChild(el('span', '', key + ' '));
      line.appendChild(el('span', String(t.result), String(t.result || '?')));
      line.appendChild(el('span', '', ' ' + (t.dut ? t.dut : 'ohne DUT')));
      const when = timeOf(t.status_time || t.time);
      line.appendChild(el('span', 'klein', when ? ' vor ' + age(now - when) : ''));
      if (t.reason) line.title = t.reason;
      cells.geraete.appendChild(line);
    }
    if (!keys.length) cells.geraete.appendChild(el('span', 'leer', 'kein Test'));

    const tests = sum ? sum.tests || 0 : 0;
    const gut = sum ? sum.gut || 0 : 0;
    const schlecht = sum ? sum.schlecht || 0 : 0;
    tr.dataset.tests = tests;
    tr.dataset.gut = gut;
    tr.dataset.schlecht = schlecht;
    const fpy = sum && typeof sum.fpy === 'number' ? Math.round(sum.fpy * 1000) / 10 : null;
    tr.dataset.fpy = fpy === null ? '' : fpy;
    cells.tests.textContent = tests;
    cells.gut.textContent = gut;
    cells.schlecht.textContent = schlecht;
    cells.ausbeute.textContent = sum ? percent(sum.yield) : '–';
    cells.fpy.textContent = fpy === null ? '–' : percent(sum.fpy);
    cells.fpy.title = sum && sum.units ? sum.first_pass + ' von ' + sum.units + ' Prüflingen beim ersten Test GUT' +
      (sum.retests ? ', ' + sum.retests + ' Wiederholungen' : '') : '';
    cells.zeuge.textContent = { whole: 'ganz', broken: 'GEBROCHEN', unwitnessed: 'unbezeugt' }[wt.state];
    cells.zeuge.title = wt.text;

    drawChart(s, pchart(s, today));

    cells.schichten.textContent = '';
    const table = el('table', 'schicht');
    const figures = shifts(s, today);
    ['Früh', 'Spät', 'Nacht'].forEach((label, i) => {
      const sh = figures[i];
      const r = el('tr');
      r.appendChild(el('td', '', label));
      r.appendChild(el('td', 'zahl', String(sh.tests)));
      r.appendChild(el('td', 'zahl SCHLECHT', sh.schlecht ? String(sh.schlecht) : ''));
      r.appendChild(el('td', 'zahl', sh.gut + sh.schlecht ? percent(sh.gut / (sh.gut + sh.schlecht)) : ''));
      table.appendChild(r);
    });
    cells.schichten.appendChild(table);
  }

  function drawOverview(now, today) {
    const counts = { online: 0, offline: 0, stuck: 0, broken: 0 };
    let tests = 0, gut = 0, schlecht = 0;
    const notes = [];
    for (const s of stations.values()) {
      const st = stateOf(s, now).state;
      counts[st]++;
      const wt = witnessOf(s, today).state;
      if (wt === 'broken') {
        counts.broken++;
        notes.push(s.name + ': Zeuge sah einen Bruch');
      }
      if (st === 'offline') notes.push(s.name + ': offline');
      if (st === 'stuck') notes.push(s.name + ': ' + stateOf(s, now).text);
      const sum = todayOf(s, today);
      if (sum) {
        tests += sum.tests || 0;
        gut += sum.gut || 0;
        schlecht += sum.schlecht || 0;
      }
    }
    const lage = document.getElementById('lage');
    lage.textContent = '';
    const item = (label, value) => {
      const span = el('span', '', label + ' ');
      span.appendChild(el('b', '', String(value)));
      lage.appendChild(span);
    };
    item('Stationen', stations.size);
    item('online', counts.online);
    item('hängen', counts.stuck);
    item('offline', counts.offline);
    item('Tests heute', tests);
    item('Ausbeute', gut + schlecht ? percent(gut / (gut + schlecht)) : '–');
    if (unreadable) item('unlesbare Nachrichten', unreadable);
    const box = document.getElementById('auffaellig');
    box.textContent = notes.length ? 'Auffällig: ' + notes.join(' · ') : '';
    box.classList.toggle('da', notes.length > 0);
  }

  function drawPareto(today) {
    const select = document.getElementById('pareto-station');
    const which = select.value;
    const causes = new Map();
    for (const s of stations.values()) {
      if (which && s.name !== which) continue;
      const sum = todayOf(s, today);
      if (!sum || !sum.causes || typeof sum.causes !== 'object') continue;
      for (const [cause, n] of Object.entries(sum.causes))
        if (typeof n === 'number' && n > 0) causes.set(cause, (causes.get(cause) || 0) + n);
    }
    const rows = [...causes].sort((a, b) => b[1] - a[1]);
    const total = rows.reduce((t, r) => t + r[1], 0);
    const table = document.getElementById('pareto');
    table.textContent = '';
    if (!rows.length) {
      table.appendChild(el('tr')).appendChild(el('td', 'leer', 'heute keine SCHLECHT- oder unklaren Tests'));
      return;
    }
    const head = el('tr');
    for (const h of ['Statusbit', 'Anzahl', '', 'kumuliert']) head.appendChild(el('th', '', h));
    table.appendChild(head);
    let running = 0;
    for (const [cause, n] of rows) {
      running += n;
      const r = el('tr');
      r.dataset.cause = cause;
      r.appendChild(el('td', '', cause.replace(/\s+/g, ' ')));
      r.appendChild(el('td', 'zahl', String(n)));
      const bar = el('td');
      const b = bar.appendChild(el('div', 'balken'));
      b.style.width = Math.max(2, Math.round((300 * n) / rows[0][1])) + 'px';
      r.appendChild(bar);
      r.appendChild(el('td', 'zahl', percent(running / total)));
      table.appendChild(r);
    }
  }

  function syncStationList() {
    const names = [...stations.keys()].sort((a, b) => a.localeCompare(b, 'de', { numeric: true }));
    const fragment = document.createDocumentFragment();
    for (const name of names) {
      const s = stations.get(name);
      if (!s.row) makeRow(s);
      fragment.appendChild(s.row.tr);
    }
    tbody.appendChild(fragment);
    const select = document.getElementById('pareto-station');
    const chosen = select.value;
    select.length = 1;
    for (const name of names) select.appendChild(new Option(name, name));
    select.value = chosen;
  }

  function draw() {
    scheduled = false;
    const now = Date.now();
    lastDraw = now;
    const today = localDay();
    if (dirtyList) {
      dirtyList = false;
      syncStationList();
      dirtyAll = true;
    }
    const which = dirtyAll ? stations.values() : dirty;
    for (const s of which) drawRow(s, now, today);
    dirtyAll = false;
    dirty = new Set();
    drawOverview(now, today);
    drawPareto(today);
    document.body.dataset.messages = messages;
    document.body.dataset.drawn = now;
  }

  // Ages and quiet stands move on without a message.
  setInterval(() => {
    dirtyAll = true;
    schedule();
  }, 10000);
  document.getElementById('pareto-station').addEventListener('change', () => {
    schedule();
  });


  // --- The broker -------------------------------------------------------------

  const status = document.getElementById('verbindung');
  let client = null;

  function say(text, failed) {
    status.textContent = text;
    status.classList.toggle('fehler', !!failed);
  }

  // The broker's TLS websockets listener on the host that served the page
  // (mosquitto-board.conf); ?broker= names another, or a page opened from
  // a file its broker.
  const TLS_PORT = 8884;

  function brokerUrl() {
    if (params.get('broker')) return params.get('broker');
    if (location.protocol === 'https:') return 'wss://' + location.host + '/mqtt';
    return 'wss://' + (location.hostname || 'localhost') + ':' + TLS_PORT + '/mqtt';
  }

  function connect(user, password) {
    if (client) client.end(true);
    stations.clear();
    forwarders.clear();
    witness.clear();
    forwardedBy.clear();
    bySource.clear();
    dirty = new Set();
    tbody.textContent = '';
    dirtyList = true;
    say('verbinde mit ' + brokerUrl() + ' …');
    client = mqtt.connect(brokerUrl(), {
      username: user, password, protocolVersion: 5, clean: true, keepalive: 30,
      reconnectPeriod: 5000, connectTimeout: 10000,
      clientId: 'ovik3-board-' + Math.random().toString(16).slice(2, 10),
      properties: { maximumPacketSize: MAX_PACKET },
    });
    client.on('connect', () => {
      say('verbunden als ' + user);
      client.subscribe(['ovik3/+/forwarder', 'ovik3/+/summary', 'ovik3/+/summary/+', 'ovik3/+/tests',
                        'ovik3/+/+/+/test', 'ovik3/witness/+/+'], { qos: 1 }, (err, granted) => {
        const refused = (granted || []).filter((g) => g.qos >= 128);
        if (err || refused.length) say('Abonnement abgelehnt: ' + (err ? err.message : refused.map((g) => g.topic).join(', ')), true);
      });
    });
    client.on('message', (topic, payload, packet) => onMessage(topic, payload, packet.retain));
    client.on('reconnect', () => say('Verbindung verloren, neuer Versuch …', true));
    client.on('offline', () => say('keine Verbindung zum Broker', true));
    client.on('error', (err) => {
      const code = err && err.code;
      // Refused logins are not tried again: the same would be refused.
      if (code === 134 || code === 135 || code === 4 || code === 5) {
        say('Anmeldung abgelehnt: Benutzer oder Passwort falsch', true);
        client.end(true);
      } else {
        say('Fehler: ' + (err && err.message ? err.message : err), true);
      }
    });
  }

  document.getElementById('anmeldung').addEventListener('submit', (event) => {
    event.preventDefault();
    connect(document.getElementById('user').value, document.getElementById('password').value);
  });
  schedule();
})();
