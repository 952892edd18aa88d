'use strict';
// What an operator does on the console pages, as steps a test can call.

const WAIT = { timeout: 20000 };
const OFFLINE_COLOUR = 'rgb(245, 183, 177)';
const ONLINE_COLOUR = 'rgb(255, 255, 255)';

async function logIn(page, baseUrl, user, pass) {
  await page.goto(`${baseUrl}/`);
  await page.fill('input[name="user"]', user);
  await page.fill('input[name="pass"]', pass);
  await Promise.all([page.waitForNavigation(WAIT), page.click('button.btn')]);
}

function bodyColourIs(page, colour) {
  return page.waitForFunction((c) => getComputedStyle(document.body).backgroundColor === c, colour, WAIT);
}

// Raises a message through the dialog and returns nothing: the new row comes
// through the WebSocket.
async function raiseMessage(page, { type = 'Alarm', title, text }) {
  await page.click('#btn_new');
  const dialog = page.locator('.ui-dialog:has(#dialog-form)');
  await dialog.waitFor({ state: 'visible', ...WAIT });
  await page.selectOption('#type', { label: type });
  await page.fill('#title', title);
  await page.fill('#message', text);
  await dialog.locator('.ui-dialog-buttonpane button', { hasText: 'OK' }).click();
  await dialog.waitFor({ state: 'hidden', ...WAIT });
}

// The message id of the table row whose title cell shows the text exactly.
async function messageIdByTitle(page, title) {
  const handle = await page.waitForFunction((t) => {
    const cell = [...document.querySelectorAll('#div_table td.td_title')].find((td) => td.textContent === t);
    return cell ? cell.id.substring('title_'.length) : null;
  }, title, WAIT);
  return handle.jsonValue();
}

function cellText(page, id) {
  return page.evaluate((i) => {
    const cell = document.getElementById(i);
    return cell ? cell.textContent : null;
  }, id);
}

// expected: per counter cell its text, or a list of texts any of which will do.
function countersAre(page, id, expected) {
  return page.waitForFunction(([i, e]) => ['cs_', 'cr_', 'cc_'].every((p, n) => {
    const cell = document.getElementById(p + i);
    return cell && [].concat(e[n]).includes(cell.textContent);
  }), [id, expected], WAIT);
}

module.exports = {
  WAIT, OFFLINE_COLOUR, ONLINE_COLOUR, logIn, bodyColourIs, raiseMessage, messageIdByTitle, cellText, countersAre,
};
