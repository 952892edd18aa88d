'use strict';
// The whole program seen through a real browser: log in, raise an alarm and
// watch it arrive live on a second page, desktop client reports, clear and
// delete, a title with markup, user administration, and the pages' reaction
// to the server going away and coming back.
//
// usage: node console_e2e.js <SorvaneServer> <folder for failure screenshots> <home page screenshot>
const assert = require('assert/strict');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const { ServerProcess } = require('./server_process');
const { DesktopClient } = require('./desktop_client');
const ui = require('./console_pages');

const [executable, artifactDir, homeShot] = process.argv.slice(2);

const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic',
  // Another site for the browser, served on loopback.
  '--host-resolver-rules=MAP evil.test 127.0.0.1',
];
const FOREIGN_HOST = 'evil.test';

function step(name) {
  console.log(`- ${name}`);
}

function idsOfItems(text) {
  try {
    const list = JSON.parse(text);
    return Array.isArray(list.items) ? list.items.map((item) => item.id) : null;
  } catch (e) {
    return null;
  }
}

async function dialogStaysAndResets(page) {
  step('the dialog: Enter in the title stays on the page; Escape, reopened: empty, type Alarm');
  const url = page.url();
  await page.click('#btn_new');
  await page.selectOption('#type', { label: 'Info' });
  await page.fill('#title', 'nicht senden');
  await page.press('#title', 'Enter');
  assert.equal(page.url(), url);
  assert.equal(await page.locator('#dialog-form').isVisible(), true);
  await page.keyboard.press('Escape');
  await page.locator('#dialog-form').waitFor({ state: 'hidden', ...ui.WAIT });
  await page.click('#btn_new');
  assert.deepEqual([await page.inputValue('#type'), await page.inputValue('#title')], ['Alarm', '']);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#div_table td.td_title').count(), 0);
}

async function alarmRoundTrip(server, first, second) {
  step('raise an alarm with a two-line text; both pages show it without a reload');
  await second.evaluate(() => { window.notReloaded = true; });
  await ui.raiseMessage(first, { type: 'Alarm', title: 'Brand Halle 3', text: 'Zeile eins\nZeile zwei' });
  const id = await ui.messageIdByTitle(first, 'Brand Halle 3');
  assert.equal(await ui.messageIdByTitle(second, 'Brand Halle 3'), id);
  assert.equal(await second.evaluate(() => window.notReloaded), true);
  for (const page of [first, second]) {
    assert.equal(await ui.cellText(page, `type_${id}`), 'ALARM');
    assert.equal(await page.innerText(`[id="message_${id}"]`), 'Zeile eins\nZeile zwei');
  }

  step('a desktop client connects, reports received and confirm; both pages count');
  const client = new DesktopClient(server.clientUrl);
  try {
    await client.waitFor((text) => (idsOfItems(text) || []).includes(id));
    for (const page of [first, second]) {
      await page.waitForFunction(() => /aktive Clients:\s?1$/.test(document.getElementById('current_clients').textContent), null, ui.WAIT);
      await ui.countersAre(page, id, ['1', '0', '0']);
    }
    client.send({ guid: 'browser-test', received: [id] });
    client.send({ guid: 'browser-test', confirm: id });
    for (const page of [first, second]) await ui.countersAre(page, id, ['1', '1', '1']);
    await first.screenshot({ path: homeShot });

    step('clear it: green "ALARM Entwarnung", pairs of counters, no clear button');
    await first.click(`button.clear[id="${id}"]`);
    for (const page of [first, second]) {
      await page.waitForFunction((i) => document.getElementById(`type_${i}`).textContent === 'ALARM Entwarnung', id, ui.WAIT);
      // The clearing may or may not have reached the client yet.
      await ui.countersAre(page, id, [['1 / 0', '1 / 1'], '1 / 0', '1 / 0']);
      const look = await page.evaluate((i) => {
        const cell = document.getElementById(`type_${i}`);
        return { colour: getComputedStyle(cell).backgroundColor, clear: !!cell.parentElement.querySelector('button.clear') };
      }, id);
      assert.deepEqual(look, { colour: 'rgb(88, 214, 141)', clear: false });
    }
  } finally {
    client.close();
  }

  step('delete it from the second page');
  await second.click(`button.remove[id="${id}"]`);
  for (const page of [first, second]) {
    await page.waitForFunction(() => document.getElementById('div_table').textContent.includes('Aktuell keine aktiven Meldungen'), null, ui.WAIT);
  }
}

async function markupShowsLiterally(server, first, second) {
  step('a title "<b>x</b>" shows its characters, live and after a reload');
  await ui.raiseMessage(first, { type: 'Info', title: '<b>x</b>', text: '<img src=x onerror="window.pwned=1">' });
  for (const page of [first, second]) {
    const id = await ui.messageIdByTitle(page, '<b>x</b>');
    assert.equal(await page.locator(`[id="title_${id}"] b`).count(), 0);
    assert.equal(await ui.cellText(page, `message_${id}`), '<img src=x onerror="window.pwned=1">');
  }
  await first.reload();
  const id = await ui.messageIdByTitle(first, '<b>x</b>');
  assert.equal(await first.locator(`[id="title_${id}"] b`).count(), 0);
  for (const page of [first, second]) assert.equal(await page.evaluate(() => window.pwned), undefined);
}

// A page of another site with a link, a form and a WebSocket aimed at the console.
function startForeignSite(consoleUrl) {
  const consoleWs = consoleUrl.replace('http://', 'ws://');
  const html = `<!DOCTYPE html><html><body>
<a id="reset" href="${consoleUrl}/users/reset?userid_reset=1&password=zz&password_confirm=zz">Preis abholen</a>
<form id="raise" method="POST" action="${consoleUrl}/new">
<input name="type" value="Alarm"><input name="title" value="Fremd"><input name="message" value="m"></form>
<script>
window.socketEnd = new Promise((resolve) => {
  const ws = new WebSocket('${consoleWs}/');
  ws.onopen = () => resolve('open');
  ws.onclose = () => resolve('closed');
});
</script></body></html>`;
  const site = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  return new Promise((resolve) => site.listen(0, '127.0.0.1', () => resolve(site)));
}

async function anotherSiteCannotAct(server, browser, context, home) {
  step('a page of another site: its link, form and WebSocket change and read nothing');
  const site = await startForeignSite(server.consoleUrl);
  const foreign = await context.newPage();
  try {
    await foreign.goto(`http://${FOREIGN_HOST}:${site.address().port}/`);
    assert.equal(await foreign.evaluate(() => window.socketEnd), 'closed');
    const [byLink] = await Promise.all([foreign.waitForNavigation(ui.WAIT), foreign.click('#reset')]);
    assert.equal(byLink.status(), 403);
    await foreign.goBack();
    const [byForm] = await Promise.all([foreign.waitForNavigation(ui.WAIT), foreign.evaluate(() => document.getElementById('raise').submit())]);
    assert.equal(byForm.status(), 403);
  } finally {
    await foreign.close();
    site.close();
  }

  step('the operator\'s own page still raises a message, sending Origin and Sec-Fetch-Site');
  const [post] = await Promise.all([
    home.waitForRequest((r) => r.url().endsWith('/new'), ui.WAIT),
    ui.raiseMessage(home, { type: 'Info', title: 'Eigene Seite', text: 'm' }),
  ]);
  const headers = await post.allHeaders();
  assert.equal(headers.origin, server.consoleUrl);
  assert.equal(headers['sec-fetch-site'], 'same-origin');
  const id = await ui.messageIdByTitle(home, 'Eigene Seite');
  assert.equal(await home.locator('#div_table td.td_title', { hasText: /^Fremd$/ }).count(), 0);
  await home.click(`button.remove[id="${id}"]`);
  await home.locator(`[id="title_${id}"]`).waitFor({ state: 'detached', ...ui.WAIT });

  const fresh = await browser.newContext();
  try {
    const admin = await fresh.newPage();
    await ui.logIn(admin, server.consoleUrl, 'admin', 'admin');
    assert.equal(await admin.title(), 'Sorvane');
  } finally {
    await fresh.close();
  }
}

async function userAdministration(server, browser, page) {
  step('users page: create a user, set its password, log in as it, delete it');
  await page.goto(`${server.consoleUrl}/users`);
  await page.click('button.user_new');
  const newDialog = page.locator('.ui-dialog:has(#dialog-form-user-new)');
  await page.fill('#username', 'erika');
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/users/new'), ui.WAIT),
    newDialog.locator('.ui-dialog-buttonpane button', { hasText: 'OK' }).click(),
  ]);
  const row = page.locator('#div_users tr', { has: page.locator('td.td_user', { hasText: /^erika$/ }) });
  await row.waitFor(ui.WAIT);

  await row.locator('button.user_reset').click();
  const resetDialog = page.locator('.ui-dialog:has(#dialog-form-user-reset)');
  const resetOk = resetDialog.locator('.ui-dialog-buttonpane button', { hasText: 'OK' });
  await resetDialog.waitFor({ state: 'visible', ...ui.WAIT });
  assert.equal(await resetOk.isDisabled(), true);
  await page.locator('#password').pressSequentially('Sommer-2026');
  await page.locator('#password_confirm').pressSequentially('Sommer-2026');
  assert.equal(await resetOk.isEnabled(), true);
  await Promise.all([page.waitForResponse((r) => r.url().endsWith('/users/reset'), ui.WAIT), resetOk.click()]);

  const fresh = await browser.newContext();
  try {
    const erika = await fresh.newPage();
    await ui.logIn(erika, server.consoleUrl, 'erika', 'Sommer-2026');
    assert.equal(await erika.title(), 'Sorvane');
    await erika.locator('#btn_new').waitFor(ui.WAIT);
  } finally {
    await fresh.close();
  }

  await row.locator('button.user_remove').click();
  const removeDialog = page.locator('.ui-dialog:has(#dialog-form-user-remove)');
  await removeDialog.locator('.ui-dialog-buttonpane button', { hasText: 'Löschen' }).click();
  await row.waitFor({ state: 'detached', ...ui.WAIT });
  assert.equal(await page.locator('#div_users button.user_remove[id="1"]').count(), 0);
  assert.equal(await page.locator('td.td_user', { hasText: /^admin$/ }).count(), 1);
}

async function serverGoesAndComes(server, home) {
  step('stop the server: the page turns #f5b7b1; start it again: white, table back');
  await server.stop();
  await ui.bodyColourIs(home, ui.OFFLINE_COLOUR);
  await home.evaluate(() => { document.getElementById('div_table').innerHTML = ''; });
  await server.start();
  await ui.bodyColourIs(home, ui.ONLINE_COLOUR);
  await home.waitForFunction(() => document.getElementById('div_table').textContent.includes('Aktuell keine aktiven Meldungen'), null, ui.WAIT);
}

async function main() {
  fs.mkdirSync(artifactDir, { recursive: true });
  const server = new ServerProcess(executable);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const pages = [];
  try {
    await server.configure();
    await server.start();
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    const first = await context.newPage();
    pages.push(first);

    step('the login page, then admin/admin');
    await first.goto(`${server.consoleUrl}/`);
    assert.equal(await first.title(), 'Sorvane Login');
    await ui.logIn(first, server.consoleUrl, 'admin', 'admin');
    assert.equal(await first.title(), 'Sorvane');
    const second = await context.newPage();
    pages.push(second);
    await second.goto(`${server.consoleUrl}/`);
    assert.equal(await second.title(), 'Sorvane');
    for (const page of [first, second]) await ui.bodyColourIs(page, ui.ONLINE_COLOUR);
    assert.equal(await first.innerText('th.td_count >> nth=2'), 'bestätigt');

    await dialogStaysAndResets(first);
    await alarmRoundTrip(server, first, second);
    await markupShowsLiterally(server, first, second);
    await anotherSiteCannotAct(server, browser, context, first);
    await userAdministration(server, browser, first);
    await serverGoesAndComes(server, second);
    await server.stop();
    console.log('1 passed, 0 failed');
  } catch (error) {
    for (const [n, page] of pages.entries()) {
      await page.screenshot({ path: path.join(artifactDir, `browser-failure-page${n + 1}.png`), fullPage: true }).catch(() => {});
    }
    console.error(error);
    console.error(await server.failureEvidence().catch((e) => `no evidence of the server: ${e.message}`));
    console.log('0 passed, 1 failed');
    process.exitCode = 1;
  } finally {
    await browser.close();
    await server.cleanup();
  }
}

if (!executable || !artifactDir || !homeShot) {
  console.error('usage: node console_e2e.js <SorvaneServer> <artifact folder> <home page png>');
  process.exit(2);
}
main();
