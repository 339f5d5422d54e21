// How long the plant board takes to load and settle in headless Chromium
// with N stations' retained topics (a day of 1,000 tests each: forwarder
// status, today's summary and 7 days', 8 devices' latest tests, 7 witness
// checkpoints), and how fast it takes a burst of finished tests.
//   node board_bench.js PAGE_URL WS_URL MQTT_URL N...
'use strict';

const { execFileSync } = require('child_process');
const fx = require('../tests/support/plant_fixture');

const [page, ws, broker, ...counts] = process.argv.slice(2);
const TESTS_A_DAY = 1000;

function stationTopics(i) {
  const name = 'Linie ' + Math.floor(i / 10) + ' Platz ' + (i % 10);
  const lv = fx.level(name);
  const out = [['ovik3/' + lv + '/forwarder', fx.forwarderStatus(name, 'online')]];
  for (let d = 0; d < 8; d++) {
    const day = fx.localDay(new Date(Date.now() - d * 86400000));
    const hours = [];
    for (let h = 0; h < 24; h++) {
      const n = Math.round(TESTS_A_DAY / 24);
      const bad = (h * 7 + i + d) % 5;
      hours.push([h, n - bad, bad]);
    }
    const sum = fx.summary(name, day, hours, { causes: { '>GW': 40, '<GW': 25, intern: 3 } });
    out.push(['ovik3/' + lv + '/summary/' + day, sum]);
    if (d === 0) out.push(['ovik3/' + lv + '/summary', sum]);
    out.push(['ovik3/witness/' + fx.source(name) + '/' + day, fx.checkpoint(fx.source(name), day, [name], TESTS_A_DAY * 7)]);
  }
  for (let a = 1; a <= 8; a++)
    out.push(['ovik3/' + lv + '/COM1/' + a + '/test', fx.deviceTest(name, 'COM1', a, 'GUT', 'SN-' + i + '-' + a, a * 30)]);
  return { name, tests: out[1][1].tests, topics: out };
}

function chromium() {
  return process.env.OVIK3_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

async function clear(names) {
  // Every retained topic of the run before is cleared with an empty message.
  await fx.publishAll(broker, {}, names.map((t) => [t, '']));
}

async function main() {
  const { chromium: browserType } = fx.modules('playwright-core');
  const browser = await browserType.launch({
    executablePath: chromium(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--enable-precise-memory-info'],
  });
  console.log('stations  tests/day  retained  published_s  settled_s  mqtt_alone_s  heap_MB  burst_tests/s');
  let previous = [];
  for (const n of counts.map(Number)) {
    await clear(previous);
    const stations = [];
    for (let i = 0; i < n; i++) stations.push(stationTopics(i));
    const topics = stations.flatMap((s) => s.topics);
    previous = topics.map((t) => t[0]);
    let t0 = Date.now();
    await fx.publishAll(broker, {}, topics);
    const published = (Date.now() - t0) / 1000;
    const tab = await browser.newPage({ viewport: { width: 1500, height: 900 } });
    await tab.goto(page + '?broker=' + encodeURIComponent(ws));
    await tab.fill('#user', 'bench');
    t0 = Date.now();
    await tab.click('#verbinden');
    const want = stations.map((s) => [s.name, s.tests]);
    await tab.waitForFunction((want) => want.every(([name, tests]) => {
      const tr = document.querySelector(`tr[data-station="${CSS.escape(name)}"]`);
      return tr && tr.dataset.tests === String(tests) && tr.dataset.witness === 'whole';
    }), want, { timeout: 120000, polling: 50 });
    const settled = (Date.now() - t0) / 1000;
    // The same retained messages to MQTT.js alone in the page: what the
    // broker and the client take, without the board's drawing.
    const alone = await tab.evaluate(([n, ws]) => new Promise((resolve) => {
      const t = Date.now();
      let got = 0;
      const c = mqtt.connect(ws, { protocolVersion: 5, username: 'bench' });
      c.on('connect', () => c.subscribe(['ovik3/+/forwarder', 'ovik3/+/summary', 'ovik3/+/summary/+',
                                         'ovik3/+/+/+/test', 'ovik3/witness/+/+'], { qos: 1 }));
      c.on('message', () => {
        if (++got === n) {
          c.end(true);
          resolve((Date.now() - t) / 1000);
        }
      });
    }), [topics.length, ws]);
    const heap = await tab.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize / 1e6 : NaN));
    // A burst of finished tests (not retained), 20 for each station.
    const before = Number(await tab.evaluate(() => document.body.dataset.messages));
    const burst = [];
    for (const s of stations)
      for (let k = 0; k < 20; k++)
        burst.push(['ovik3/' + fx.level(s.name) + '/tests', fx.deviceTest(s.name, 'COM2', 1 + (k % 8), 'GUT', 'B' + k, 0), false]);
    t0 = Date.now();
    await fx.publishAll(broker, {}, burst);
    await tab.waitForFunction((n) => Number(document.body.dataset.messages) >= n, before + burst.length,
                              { timeout: 120000, polling: 20 });
    const rate = burst.length / ((Date.now() - t0) / 1000);
    console.log([String(n).padStart(8), String(n * TESTS_A_DAY).padStart(10), String(topics.length).padStart(9),
                 published.toFixed(2).padStart(12), settled.toFixed(2).padStart(10), alone.toFixed(2).padStart(13), heap.toFixed(0).padStart(8),
                 rate.toFixed(0).padStart(14)].join(' '));
    await tab.close();
  }
  await clear(previous);
  await browser.close();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
