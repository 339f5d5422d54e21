// The plant board in headless Chromium, as the broker serves it, against
// topics published here as the forwarders and the witness publish them, and
// one stand whose topics come from the real forwarder. Run by board_test.sh:
//   node board_test.js CONFIG.json
// CONFIG: page (the board's address), spki (its TLS key's hash), broker (mqtt:// for the publisher),
// publisher and reader ({username, password}), real ({station, result, dut,
// tests, gut, schlecht, forwarder pid}), screenshot (a path, or null).
'use strict';

const fs = require('fs');
const fx = require('./support/plant_fixture');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
let failures = 0;
const ok = (text) => console.log('ok   ' + text);
const fail = (text) => {
  console.log('FAIL ' + text);
  failures++;
};

const today = fx.localDay(new Date());
const dayBefore = (n) => fx.localDay(new Date(Date.now() - n * 86400000));
const one = 'Pruefplatz 1', two = 'Pruefplatz 2';
// Pruefplatz 1 forwards its own folder; Pruefplatz 2 writes to a share that
// a server forwards.
const server = fx.forwarderStatus('results-server', 'online', { stations: [two, 'results-server'],
                                                                 source: fx.source(two) });
// Three usual days at 5 % SCHLECHT, then today an hour at 50 %: over 3 sigma.
const usual = [];
for (let h = 6; h < 22; h++) usual.push([h, 19, 1]);
const todayOne = fx.summary(one, today, [[6, 10, 0], [7, 19, 1], [10, 10, 10], [15, 11, 0]], {
  tests: 57, gut: 50, schlecht: 5, unklar: 1, offen: 1, yield: 50 / 55, units: 40, first_pass: 36, fpy: 0.9,
  retests: 9, no_unit: 12, causes: { '>GW': 3, '<GW': 2, intern: 1 },
});
const todayTwo = fx.summary(two, today, [[8, 30, 2], [9, 28, 0]], {
  tests: 61, gut: 58, schlecht: 2, unklar: 1, units: 50, first_pass: 41, fpy: 0.82, causes: { '<GW': 4 },
});
const messages = [
  ['ovik3/' + fx.level(one) + '/forwarder', fx.forwarderStatus(one, 'online')],
  ['ovik3/results-server/forwarder', server],
  ['ovik3/' + fx.level(one) + '/summary', todayOne],
  // The day's own topic as the forwarder published it at its start: older
  // than the station's newest summary, which counts.
  ['ovik3/' + fx.level(one) + '/summary/' + today, fx.summary(one, today, [[6, 9, 1]])],
  ['ovik3/' + fx.level(two) + '/summary', todayTwo],
  ['ovik3/' + fx.level(one) + '/COM1/5/test', fx.deviceTest(one, 'COM1', 5, 'GUT', 'SN-1001', 40)],
  ['ovik3/' + fx.level(one) + '/COM1/6/test', fx.deviceTest(one, 'COM1', 6, 'SCHLECHT', 'SN-1002', 90)],
  ['ovik3/' + fx.level(two) + '/COM2/3/test', fx.deviceTest(two, 'COM2', 3, 'GUT', 'SN-2001', 20)],
  ['ovik3/witness/' + fx.source(one) + '/' + today, fx.checkpoint(fx.source(one), today, [one], 211)],
];
// A stand of the hall's, its name one topic level with its slash escaped,
// online but with no record for 40 minutes: stuck. Its forwarder still says
// the plain word of older versions.
const quiet = 'Halle 2/Platz 4';
messages.push(['ovik3/' + fx.level(quiet) + '/forwarder', 'online'],
              ['ovik3/' + fx.level(quiet) + '/COM1/1/test', fx.deviceTest(quiet, 'COM1', 1, 'GUT', 'SN-4001', 2400)]);
for (const n of [1, 2, 3]) messages.push(['ovik3/' + fx.level(one) + '/summary/' + dayBefore(n),
                                          fx.summary(one, dayBefore(n), usual)]);

async function main() {
  const { chromium: browserType } = fx.modules('playwright-core');
  await fx.publishAll(config.broker, config.publisher, messages);
  const browser = await browserType.launch({
    executablePath: fx.chromium(),
    args: fx.chromiumArgs(config.spki),
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1500, height: 620 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    const response = await page.goto(config.page);
    if (response.headers()['content-type'] === undefined) ok('the broker serves the page with no Content-Type');

    // A wrong password is said, and not tried again and again.
    await page.fill('#user', config.reader.username);
    await page.fill('#password', 'wrong');
    await page.click('#verbinden');
    await page.waitForFunction(() => /abgelehnt/.test(document.getElementById('verbindung').textContent),
                               null, { timeout: 5000 })
      .then(() => ok('a wrong password: "Anmeldung abgelehnt"'), () => fail('a wrong password: ' +
        'the page says "' + '"'));

    await page.fill('#password', config.reader.password);
    await page.click('#verbinden');
    const row = (name) => page.locator(`tr[data-station="${name}"]`);
    const until = fx.rowWatcher(page, ok, fail);
    await until(one, { state: 'online', tests: 57, gut: 50, schlecht: 5, fpy: 90, witness: 'whole' },
                'Pruefplatz 1: online, 57 tests, 50 GUT, 5 SCHLECHT, first-pass yield 90, witnessed whole');
    await until(two, { state: 'online', tests: 61, gut: 58, schlecht: 2, fpy: 82, witness: 'unwitnessed' },
                'Pruefplatz 2: online through the server forwarding its share, its figures, no checkpoint');
    await until(quiet, { state: 'stuck', tests: 0 }, 'Halle 2/Platz 4 (its level escaped), online by the plain word ' +
                'but 40 minutes without a record: stuck');
    const quietText = await row(quiet).locator('td.zustand').textContent();
    if (/still seit 40 min/.test(quietText)) ok('Halle 2/Platz 4: "still seit 40 min"');
    else fail('Halle 2/Platz 4 says "' + quietText + '"');
    const real = config.real;
    const realWant = { state: 'online' };
    // Once the forwarder publishes the day's summary, its counts are ovik3ctl's.
    if (real.summary) Object.assign(realWant, { tests: real.tests, gut: real.gut, schlecht: real.schlecht });
    await until(real.station, realWant, real.station + ' from the real forwarder: ' +
                JSON.stringify(realWant) + (real.summary ? '' : ' (no summary published by it)'));
    const devices = await row(real.station).locator('td.geraete').textContent();
    if (devices.includes(real.result) && devices.includes(real.dut) && devices.includes('COM1/5'))
      ok(real.station + ': the device COM1/5 with its latest test as ovik3ctl results gives it');
    else fail(real.station + ': devices "' + devices + '", wanted COM1/5 ' + real.result + ' ' + real.dut);

    // A chart is drawn once its row is near the screen.
    const drawn = await row(one).locator('td.karte canvas').first().waitFor({ timeout: 5000 }).then(() => true, () => false);
    const chart = await row(one).locator('td.karte').textContent();
    if (drawn && /Mittel 5 % aus 3 Tagen/.test(chart) &&
        /über 3σ: 10 Uhr/.test(chart))
      ok('Pruefplatz 1: its p-chart from 3 days at 5 %, the hour at 50 % over the upper limit');
    else fail('Pruefplatz 1: the p-chart says "' + chart + '"');
    const pareto = await page.locator('#pareto tr[data-cause]').evaluateAll(
      (rows) => rows.map((r) => r.dataset.cause + '=' + r.children[1].textContent));
    if (pareto.join(' ') === '<GW=6 >GW=3 intern=1') ok('the causes of the day, most first: ' + pareto.join(' '));
    else fail('the Pareto: ' + pareto.join(' '));

    // What changes on the broker shows at once.
    const changes = [
      ['the witness saw a break in Pruefplatz 2\'s chain',
       ['ovik3/witness/' + fx.source(two) + '/' + today,
        fx.checkpoint(fx.source(two), today, [two], 64, [{ seq: 17, why: 'hash does not follow' }])],
       two, { witness: 'broken' }],
      ['Pruefplatz 1\'s forwarder online but failing', ['ovik3/' + fx.level(one) + '/forwarder',
        fx.forwarderStatus(one, 'online', { last_error: { kind: 'disk', text: 'No space left', time: '' } })],
       one, { state: 'stuck' }],
    ];
    for (const [what, message, name, want] of changes) {
      await fx.publishAll(config.broker, config.publisher, [message]);
      await until(name, want, what + ': ' + JSON.stringify(want));
    }
    const notes = await page.locator('#auffaellig').textContent();
    if (notes.includes('Pruefplatz 2: Zeuge sah einen Bruch') && notes.includes('Pruefplatz 1: Störung'))
      ok('the stands that need a look are named above the table');
    else fail('above the table: "' + notes + '"');
    if (config.screenshot) {
      await page.screenshot({ path: config.screenshot, fullPage: true });
      ok('screenshot ' + config.screenshot);
    }
    await fx.publishAll(config.broker, config.publisher, [['ovik3/' + fx.level(one) + '/forwarder',
                                                           fx.forwarderStatus(one, 'offline')]]);
    await until(one, { state: 'offline' }, 'Pruefplatz 1\'s forwarder says offline: the row offline');
    // The server's connection lost: its will, made at its first connect,
    // names no station; Pruefplatz 2 is still the server's, offline.
    await fx.publishAll(config.broker, config.publisher, [['ovik3/results-server/forwarder',
      fx.forwarderStatus('results-server', 'offline', { stations: [], source: fx.source(two), will: true })]]);
    await until(two, { state: 'offline' }, 'the server\'s will: Pruefplatz 2 offline');
    const lost = await row(two).locator('td.zustand').textContent();
    if (/offline seit \d\d:\d\d, Verbindung verloren/.test(lost)) ok('Pruefplatz 2: "' + lost.trim() + '"');
    else fail('Pruefplatz 2 after the server\'s will says "' + lost + '"');
    // The real forwarder ends: its last word is offline.
    process.kill(real.forwarder, 'SIGTERM');
    await until(real.station, { state: 'offline' }, real.station + '\'s forwarder stopped: the row offline');
    if (errors.length) fail('the page reported: ' + errors.join('; '));
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.log('FAIL ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
