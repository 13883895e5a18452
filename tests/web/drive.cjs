// Drives the page in Chromium or Firefox as a visitor does: real mouse and
// keyboard input (puppeteer's), the page opened at its plain address, and
// what it shows read back from the page. Prints one line per finding
// ("visit: ...", "title: ...", "shot: ..."), then "drive: done".
//
//   node drive.cjs ENGINE [OPTION...] COMMAND ARG...
//   ENGINE   chromium | firefox (Firefox needs DISPLAY: it has WebGL2 only
//            with a window)
//   OPTION   --gpu swiftshader|llvmpipe (Chromium's renderer), --no-webgl
//   COMMAND  visit URL CASE    CASE: play, escape-first, fit, dpr
//            title URL         the title once the page has settled
//            shot URL W H FILE the page's top-left W x H once its title is "done"
'use strict';

const puppeteer = require('puppeteer-core');

const kInitialTitle = 'Made with Dravelin';

function say(text) { process.stdout.write(text + '\n'); }

function parse(argv) {
  const options = {engine: argv[0], gpu: 'swiftshader', webgl: true};
  let i = 1;
  for (; i < argv.length && argv[i].startsWith('--'); ++i) {
    if (argv[i] === '--gpu') options.gpu = argv[++i];
    else if (argv[i] === '--no-webgl') options.webgl = false;
    else throw new Error('unknown option ' + argv[i]);
  }
  options.command = argv[i];
  options.args = argv.slice(i + 1);
  if (!['chromium', 'firefox'].includes(options.engine)) throw new Error('no engine ' + options.engine);
  return options;
}

function launch(options) {
  if (options.engine === 'firefox') {
    const prefs = {};
    if (!options.webgl) prefs['webgl.disabled'] = true;
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: '/usr/bin/firefox-esr',
      headless: false,
      defaultViewport: null,
      extraPrefsFirefox: prefs,
      env: process.env,
    });
  }
  const args = ['--no-sandbox', '--hide-scrollbars'];
  if (options.gpu === 'llvmpipe') args.push('--use-gl=angle', '--use-angle=gl-egl', '--ignore-gpu-blocklist');
  else args.push('--use-angle=swiftshader', '--enable-unsafe-swiftshader');
  if (!options.webgl) args.push('--disable-3d-apis');
  return puppeteer.launch({
    browser: 'chrome',
    executablePath: '/usr/bin/chromium',
    headless: true,
    defaultViewport: null,
    args: args,
  });
}

// Polls check (an async function returning a value or undefined) until it
// returns a value; the waits are for states, and the limit only stops a page
// that never gets there.
async function until(check, limitMs, what) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error('gave up waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Every text of the status line before the start screen, and whether the
// page ever showed nothing at all: watched from the first moment on.
function watchStatus() {
  window.__statusTexts = [];
  window.__blank = false;
  const look = function() {
    const status = document.getElementById('status');
    const start = document.getElementById('start');
    const message = document.getElementById('message');
    if (!status || !start || !start.hidden) return;
    const text = status.hidden ? '' : status.textContent;
    const texts = window.__statusTexts;
    if (texts[texts.length - 1] !== text) texts.push(text);
    if (status.hidden && message && message.hidden) window.__blank = true;
  };
  document.addEventListener('DOMContentLoaded', function() {
    new MutationObserver(look).observe(document.body, {attributes: true, childList: true,
                                                       characterData: true, subtree: true});
    look();
  });
}

const startShown = (page) => page.evaluate(() => {
  const start = document.getElementById('start');
  return start && !start.hidden && !document.getElementById('ok').disabled ? true : undefined;
});

const clock = (page) => page.evaluate(() => (window.Module && window.Module.webClock) || 0);

// The canvas's drawing buffer and its box on the page.
const canvasReport = (page) => page.evaluate(() => {
  const canvas = document.getElementById('canvas');
  const box = canvas.getBoundingClientRect();
  const inside = box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth + 0.5 &&
                 box.bottom <= window.innerHeight + 0.5;
  const aspect = (box.width / box.height) / (canvas.width / canvas.height);
  // A canvas larger than the page fills it in one direction.
  const fills = Math.abs(box.width - window.innerWidth) < 1 || Math.abs(box.height - window.innerHeight) < 1;
  return {inside: inside, fills: fills,
          text: 'canvas ' + canvas.width + 'x' + canvas.height + ' shown at ' +
                Math.round(box.width) + 'x' + Math.round(box.height) + ' in a page of ' +
                window.innerWidth + 'x' + window.innerHeight + ', aspect kept ' +
                (Math.abs(aspect - 1) < 0.01) + ', ' + (inside ? 'inside' : 'outside') + ' the page'};
});

// The start screen's choices, made with the keyboard and the mouse: OK has
// the focus when the screen shows, the list is two tabs back from it.
async function choose(page, index, windowed) {
  await page.keyboard.down('Shift');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  await page.keyboard.up('Shift');
  for (let i = 0; i < index; ++i) await page.keyboard.press('ArrowDown');
  const chosen = await page.evaluate(() => document.getElementById('resolution').selectedIndex);
  if (chosen !== index) throw new Error('the keyboard chose item ' + chosen + ', not ' + index);
  const ticked = await page.evaluate(() => document.getElementById('windowed').checked);
  if (ticked !== windowed) await page.click('#windowed');
}

async function visit(page, url, which) {
  const kPatience = 240000;
  let tenthFrame = false;
  page.on('console', (message) => {
    const text = message.text();
    if (text.includes('music at frame 10')) tenthFrame = true;
    if (/^(loading step|the demo ended|demo:)/.test(text)) say('visit: page said "' + text + '"');
  });
  await page.evaluateOnNewDocument(watchStatus);
  await page.setViewport({width: 320, height: 180, deviceScaleFactor: which === 'dpr' ? 2 : 1});
  await page.goto(url);
  await until(() => startShown(page), kPatience, 'the start screen');
  const texts = await page.evaluate(() => window.__statusTexts);
  say('visit: before the start screen the page said: ' + texts.join(' | '));
  if (await page.evaluate(() => window.__blank)) say('visit: the page was blank before the start screen');

  if (which === 'escape-first') {
    await page.keyboard.press('Escape');
    say('visit: pressed Escape on the start screen');
  }
  // fit: "1920 x 1080", larger than the page; else "native".
  await choose(page, which === 'fit' ? 2 : 0, true);
  await page.click('#ok');
  say('visit: clicked OK');

  const playing = () => until(async () => ((await clock(page)) > 0 ? true : undefined), kPatience,
                              'the demo to play');
  if (which === 'dpr') {
    await playing();
    say('visit: ' + (await canvasReport(page)).text);
    return;
  }
  if (which === 'fit') {
    await playing();
    say('visit: first: ' + (await canvasReport(page)).text);
    // The canvas follows at the page's resize events, or never: then the
    // clock runs on 6 s and the report says where it stayed.
    for (const size of [{width: 200, height: 300}, {width: 480, height: 400}]) {
      const before = await clock(page);
      await page.setViewport(size);
      const report = await until(async () => {
        const now = await canvasReport(page);
        const width = await page.evaluate(() => window.innerWidth);
        const fitted = now.inside && now.fills;
        return width === size.width && (fitted || (await clock(page)) > before + 6) ? now : undefined;
      }, kPatience, 'the resized page');
      say('visit: after the resize to ' + size.width + 'x' + size.height + ': ' + report.text);
    }
    return;
  }
  if (which === 'escape-first') {
    // The run must not end by the earlier Escape: it plays past 4 s.
    const outcome = await until(async () => {
      const seconds = await clock(page);
      if (await startShown(page)) return 'start screen back at ' + seconds + ' s';
      return seconds >= 4 ? 'played past 4 s' : undefined;
    }, kPatience, 'the run to end or play on');
    say('visit: ' + outcome);
    return;
  }

  // play: the clock the player follows, Escape, the start screen, OK again.
  const readings = [];
  await until(async () => {
    const seconds = await clock(page);
    if (seconds > 0 && readings[readings.length - 1] !== seconds) readings.push(seconds);
    return tenthFrame && readings.length >= 8 && readings[readings.length - 1] - readings[0] >= 0.5
        ? true : undefined;
  }, kPatience, 'eight clock readings and ten frames');
  let back = false;
  for (let i = 1; i < readings.length; ++i) back = back || readings[i] < readings[i - 1];
  say('visit: clock ' + (back ? 'went back' : 'never went back') + ': ' + readings.length +
      ' readings from ' + readings[0] + ' to ' + readings[readings.length - 1] + ' s');
  const audio = await page.evaluate(() => {
    const music = window.Module.webMusic;
    return music ? music.context.state : 'none';
  });
  say('visit: audio context ' + audio);
  await page.keyboard.press('Escape');
  const escapeAt = Date.now();
  say('visit: pressed Escape');
  await until(() => startShown(page), kPatience, 'the start screen after Escape');
  say('visit: start screen back after ' + (Date.now() - escapeAt) + ' ms');
  await page.click('#ok');
  const again = await until(async () => {
    const now = await clock(page);
    return now > 0 && now < readings[readings.length - 1] ? now : undefined;
  }, kPatience, 'the second run');
  say('visit: played again from ' + again + ' s');
}

// The title once it is no longer the page's own: the sentence or "done".
async function settledTitle(page, url) {
  const errors = [];
  page.on('pageerror', (error) => errors.push(String((error && error.message) || error)));
  await page.goto(url);
  const title = await until(async () => {
    const now = await page.title();
    return now && now !== kInitialTitle ? now : undefined;
  }, 120000, 'the page to settle');
  for (const error of errors) say('uncaught: ' + error);
  return title;
}

async function main() {
  const options = parse(process.argv.slice(2));
  const browser = await launch(options);
  try {
    const page = (await browser.pages())[0] || (await browser.newPage());
    const args = options.args;
    if (options.command === 'visit') {
      await visit(page, args[0], args[1]);
    } else if (options.command === 'title') {
      say('title: ' + (await settledTitle(page, args[0])));
    } else if (options.command === 'shot') {
      const width = Number(args[1]), height = Number(args[2]);
      // Room beside the canvas, which must stay the black page.
      await page.setViewport({width: width + 40, height: height + 40});
      const title = await settledTitle(page, args[0]);
      if (title !== 'done') throw new Error('the page said: ' + title);
      await page.screenshot({path: args[3], clip: {x: 0, y: 0, width: width + 20, height: height + 20}});
      say('shot: ' + args[3]);
    } else {
      throw new Error('no command ' + options.command);
    }
    say('drive: done');
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  say('drive: failed: ' + ((error && error.stack) || error));
  process.exit(1);
});
