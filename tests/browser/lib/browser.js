'use strict';
// Headless Chromium for the browser tests, and a page of skyloom's interface in a fresh context.
const puppeteer = require('puppeteer-core');
const { Traffic } = require('./traffic');
const { watchErrors } = require('./checks');

const CHROMIUM = process.env.SKYLOOM_CHROMIUM || '/usr/bin/chromium';

function launchBrowser(extraArgs = [], protocolTimeout = 60000) {
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-default-apps', '--disable-sync', '--disable-extensions', ...extraArgs],
    protocolTimeout,
    timeout: 30000
  });
}

// Each scenario in its own browser context, so no cookie carries over. `outside` and
// `standInDelayMs` say how the outside hosts behave (see Traffic); their failures are not counted
// as the page's errors.
async function openPage(browser, port, outside, viewport, standInDelayMs = 0) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport(viewport);
  page.setDefaultTimeout(20000);
  const traffic = new Traffic(page, port, outside, standInDelayMs);
  await traffic.attach();
  const errors = watchErrors(page, traffic, traffic.outsideMode !== 'stand-ins');
  await page.goto(traffic.origin + '/', { waitUntil: 'domcontentloaded', timeout: 20000 });
  return { page, traffic, errors };
}

module.exports = { launchBrowser, openPage };
