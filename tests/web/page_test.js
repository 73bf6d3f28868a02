// Drives the web page in headless Chromium through the whole cycle on generated archives and
// compares every output with the native CLI's, byte for byte:
//   node page_test.js URL CORPUS NATIVE [SCREENSHOTS]
// CORPUS holds game/ (the archives) and user/big.ufo; NATIVE holds what scripts/web/test.sh
// made with the CLI from them (see there). Runs the cycle once on the single-thread core and
// once on the threaded one (the page is served cross-origin isolated), and prints each job's
// time as a line "timing MODE JOB MILLISECONDS".
'use strict';

const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const [url, corpus, native, screenshots] = process.argv.slice(2);
const game = path.join(corpus, 'game');
const archives = fs.readdirSync(game).sort().map((name) => path.join(game, name));
const map = path.join(corpus, 'user', 'big.ufo');
const measure = process.env.MOSAICO_WEB_MEASURE === '1';
let failures = 0;

function check(ok, what) {
  console.log((ok ? 'ok   ' : 'FAIL ') + what);
  if (!ok) failures++;
}

function sameBytes(bytes, file, what) {
  const expected = fs.readFileSync(file);
  check(bytes !== null && Buffer.compare(bytes, expected) === 0,
        `${what}: ${bytes === null ? 'nothing' : bytes.length + ' bytes'} against ` +
        `${path.basename(file)} (${expected.length} bytes)`);
}

// Runs one job by its button; returns the status, the message and the job's own time.
async function job(page, button) {
  await page.click('#' + button);
  await page.waitForFunction(
      () => !['busy', 'idle'].includes(document.getElementById('status').dataset.state),
      {timeout: 30 * 60 * 1000, polling: 50});
  return page.evaluate(() => ({
    state: document.getElementById('status').dataset.state,
    message: document.getElementById('message').textContent,
    ...window.mosaicoLastJob,
  }));
}

async function pick(page, id, files) {
  const input = await page.$('#' + id);
  await input.uploadFile(...files);
}

// The offered download's bytes and proposed name.
async function download(page) {
  const got = await page.evaluate(async () => {
    const link = document.getElementById('download');
    if (link.hidden || !link.href) return null;
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return {name: link.download, data: btoa(text)};
  });
  return got && {name: got.name, bytes: Buffer.from(got.data, 'base64')};
}

// The CRC list the page keeps in IndexedDB.
async function storedList(page) {
  const data = await page.evaluate(() => new Promise((resolve) => {
    const open = indexedDB.open('mosaico', 1);
    open.onsuccess = () => {
      const get = open.result.transaction('pairs').objectStore('pairs').get('default');
      get.onsuccess = () => {
        if (!get.result) return resolve(null);
        const bytes = new Uint8Array(get.result.crc);
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        }
        resolve(btoa(text));
      };
    };
    open.onerror = () => resolve(null);
  }));
  return data === null ? null : Buffer.from(data, 'base64');
}

async function cycle(browser, mode) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => check(false, `${mode}: page error ${e.message}`));
  const address = url + (mode === 'single' ? '?threads=0' : '');
  await page.goto(address);
  const shown = await page.$eval('#mode', (e) => e.textContent);
  check(shown.includes(mode === 'single' ? 'one thread' : 'several threads'), `${mode}: ${shown}`);
  let inAll = null;  // the tile count the last build reported
  const timing = (name, r) => console.log(`timing ${mode} ${name} ${Math.round(r.milliseconds)}`);

  if (measure) {
    // One full build of every archive, then the map both ways.
    await pick(page, 'archives', archives);
    const built = await job(page, 'build');
    check(built.state === 'done', `${mode}: build: ${built.message}`);
    timing('build', built);
    sameBytes(await storedList(page), path.join(native, 'full', 'crclist.crc'), `${mode}: CRC list`);
  } else {
    // A list of all archives but the last, then the last added to it.
    await pick(page, 'archives', archives.slice(0, -1));
    const first = await job(page, 'build');
    check(first.state === 'done', `${mode}: build: ${first.message}`);
    timing('build', first);
    sameBytes(await storedList(page), path.join(native, 'first', 'crclist.crc'),
              `${mode}: CRC list of the first archives`);
    await pick(page, 'archives', archives);
    const added = await job(page, 'build');
    check(added.state === 'done' && added.message.startsWith('Added '),
          `${mode}: add files: ${added.message}`);
    inAll = /(\d+) in all/.exec(added.message);
    sameBytes(await storedList(page), path.join(native, 'all', 'crclist.crc'),
              `${mode}: CRC list after adding the last archive`);
  }

  await pick(page, 'map', [map]);
  const packed = await job(page, 'compress');
  check(packed.state === 'done', `${mode}: compress: ${packed.message}`);
  timing('compress', packed);
  const msq = await download(page);
  check(msq !== null && msq.name === 'big.msq', `${mode}: offered as ${msq && msq.name}`);
  sameBytes(msq && msq.bytes, path.join(native, 'big.msq'), `${mode}: .msq`);
  if (screenshots && mode === 'single') {
    await page.setViewport({width: 1280, height: 1000});
    await page.screenshot({path: path.join(screenshots, 'web-desktop.png'), fullPage: true});
    await page.setViewport({width: 380, height: 800});
    await page.screenshot({path: path.join(screenshots, 'web-narrow.png'), fullPage: true});
    await page.setViewport({width: 1280, height: 1000});
  }

  await pick(page, 'map', [path.join(native, 'big.msq')]);
  const rebuilt = await job(page, 'extract');
  check(rebuilt.state === 'done', `${mode}: extract: ${rebuilt.message}`);
  timing('extract', rebuilt);
  const ufo = await download(page);
  check(ufo !== null && ufo.name === 'big.ufo', `${mode}: offered as ${ufo && ufo.name}`);
  sameBytes(ufo && ufo.bytes, path.join(native, 'big.ufo'), `${mode}: rebuilt .ufo`);
  sameBytes(ufo && ufo.bytes, map, `${mode}: rebuilt .ufo against the original`);

  if (!measure) {
    // Next visit: the list is kept, the picked archives are not.
    await page.reload();
    const listed = await page.$eval('#list', (e) => e.textContent);
    check(inAll !== null &&
              listed.startsWith(`CRC list: ${inAll[1]} tiles from ${archives.length} archives`),
          `${mode}: kept after a reload: ${listed}`);
    await pick(page, 'map', [path.join(native, 'big.msq')]);
    const again = await job(page, 'extract');
    check(again.state === 'failed' && again.message.includes('again'),
          `${mode}: extract without the archives: ${again.message}`);

    // A list of the first archive only lacks tiles: the page says so and offers nothing.
    await pick(page, 'archives', archives.slice(0, 1));
    await page.$eval('#extend', (e) => { e.checked = false; });
    const few = await job(page, 'build');
    check(few.state === 'done', `${mode}: build anew: ${few.message}`);
    const missing = await job(page, 'extract');
    check(missing.state === 'failed' && /missing \d+ tiles/.test(missing.message) &&
          await page.$eval('#download', (e) => e.hidden),
          `${mode}: extract with tiles missing: ${missing.message}`);

    // One job at a time across tabs: while another tab holds the job lock, a job waits.
    const other = await context.newPage();
    await other.goto(address);
    await other.evaluate(() => new Promise((held) => {
      navigator.locks.request('mosaico-job', () => new Promise((release) => {
        window.releaseJob = release;
        held();
      }));
    }));
    await page.bringToFront();
    await page.click('#build');
    await page.waitForFunction(
        () => document.getElementById('label').textContent ===
              'Waiting for another job using this folder', {timeout: 10000});
    const waiting = await page.$eval('#status', (e) => e.dataset.state);
    await other.evaluate(() => window.releaseJob());
    await page.waitForFunction(
        () => !['busy', 'idle'].includes(document.getElementById('status').dataset.state),
        {timeout: 60000, polling: 50});
    const after = await page.$eval('#status', (e) => e.dataset.state);
    check(waiting === 'busy' && after === 'done',
          `${mode}: a job waits while another tab runs one (${waiting}, then ${after})`);
  }
  await context.close();
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
  });
  try {
    for (const mode of ['single', 'threaded']) await cycle(browser, mode);
  } finally {
    await browser.close();
  }
  console.log(failures === 0 ? 'The page passed.' : `${failures} checks failed.`);
  process.exit(failures === 0 ? 0 : 1);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
