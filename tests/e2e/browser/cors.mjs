// Opens a page in Debian's headless Chromium and prints what the page's script left in
// window.labelShopResult as one JSON line. Usage: node cors.mjs PAGE_URL, or the URL in
// TOLVANE_PAGE_URL (it carries an API key: better not on a command line).
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const pageUrl = process.argv[2] ?? process.env.TOLVANE_PAGE_URL;
if (!pageUrl) {
    console.error('usage: node cors.mjs PAGE_URL');
    process.exit(2);
}

const profile = mkdtempSync(join(tmpdir(), 'tolvane-chromium-'));
let context;
try {
    context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
        ],
    });
    const page = await context.newPage();
    page.on('console', (message) => console.error(`page console: ${message.text()}`));
    page.on('requestfailed', (request) =>
        console.error(`request failed: ${request.method()} ${request.url()} ${request.failure()?.errorText}`));
    await page.goto(pageUrl);
    await page.waitForFunction(() => window.labelShopResult !== undefined, null, { timeout: 110000 });
    console.log(JSON.stringify(await page.evaluate(() => window.labelShopResult)));
} finally {
    if (context) {
        await context.close();
    }
    rmSync(profile, { recursive: true, force: true });
}
