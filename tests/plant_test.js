// The plant board in headless Chromium, as the plant's mosquitto serves it,
// against three real stations, their forwarders and the witness. Run by
// plant_test.sh:
//   node plant_test.js CONFIG.json
// CONFIG: page (the board's address), spki (its TLS key's hash), reader
// ({username, password}), expected (each station's row of ovik3ctl results
// --summary --by station --json), killed ({station, pid} of a forwarder to
// kill), conflict ({station, publish: the command that publishes a record
// conflicting with one the witness saw}).
'use strict';

const fs = require('fs');
const { execFileSync } = require('child_process');
const fx = require('./support/plant_fixture');

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
let failures = 0;
const ok = (text) => console.log('ok   ' + text);
const fail = (text) => {
  console.log('FAIL ' + text);
  failures++;
};

async function main() {
  const { chromium: browserType } = fx.modules('playwright-core');
  const browser = await browserType.launch({
    executablePath: fx.chromium(),
    args: fx.chromiumArgs(config.spki),
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1500, height: 620 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    await page.goto(config.page);
    await page.fill('#user', config.reader.username);
    await page.fill('#password', config.reader.password);
    await page.click('#verbinden');
    const until = fx.rowWatcher(page, ok, fail, 10000);

    // Each row as ovik3ctl counts the station's folder, witnessed whole.
    for (const e of config.expected) {
      const fpy = e.fpy === null ? '' : Math.round(e.fpy * 1000) / 10;
      await until(e.station, { state: 'online', tests: e.tests, gut: e.gut, schlecht: e.schlecht, fpy, witness: 'whole' },
                  e.station + ': online, ' + e.tests + ' tests, ' + e.gut + ' GUT, ' + e.schlecht +
                  ' SCHLECHT, first-pass yield ' + fpy + ' (' + e.first_pass + ' of ' + e.units +
                  ' units), witnessed whole, as ovik3ctl results --summary gives');
    }

    // A forwarder killed: it says nothing more, the broker publishes its
    // will as soon as its connection drops.
    const killed = Date.now();
    process.kill(config.killed.pid, 'SIGKILL');
    await until(config.killed.station, { state: 'offline' }, config.killed.station +
                '\'s forwarder killed (kill -9): its will, the row offline');
    console.log('     offline after ' + (Date.now() - killed) + ' ms');
    const lost = await page.locator(`tr[data-station="${config.killed.station}"] td.zustand`).textContent();
    if (/offline seit \d\d:\d\d, Verbindung verloren/.test(lost))
      ok(config.killed.station + ': "' + lost.trim() + '", the time the will came, not the connect\'s');
    else fail(config.killed.station + ' after its will says "' + lost + '"');
    const others = config.expected.filter((e) => e.station !== config.killed.station);
    for (const e of others) await until(e.station, { state: 'online' }, e.station + ' still online');

    // A record published in a place of the chain the witness already saw,
    // with another hash: the witness's break, on the board.
    execFileSync(config.conflict.publish[0], config.conflict.publish.slice(1), { stdio: 'inherit' });
    await until(config.conflict.station, { witness: 'broken' }, config.conflict.station +
                ': a conflicting record published, the witness saw the break: broken');
    const text = await page.locator(`tr[data-station="${config.conflict.station}"] td.zeuge`).textContent();
    if (/GEBROCHEN/.test(text)) ok(config.conflict.station + ': the witness column says "GEBROCHEN"');
    else fail(config.conflict.station + ': the witness column says "' + text + '"');
    const notes = await page.locator('#auffaellig').textContent();
    if (notes.includes(config.conflict.station + ': Zeuge sah einen Bruch') &&
        notes.includes(config.killed.station + ': offline'))
      ok('the stand offline and the one with a break are named above the table');
    else fail('above the table: "' + notes + '"');
    for (const e of others.filter((o) => o.station !== config.conflict.station))
      await until(e.station, { witness: 'whole' }, e.station + ' still witnessed whole');
    if (errors.length) fail('the page reported: ' + errors.join('; '));
  } finally {
    await browser.close();
  }
}

main().then(() => process.exit(failures ? 1 : 0), (e) => {
  console.log('FAIL ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
