'use strict';
// The console behind the three usual reverse proxies, seen through a real
// browser: one that passes its upstream address as Host (nginx's default),
// one that ends TLS and passes the bare host name, and one on another port.
// In each the operator logs in, the login holds, and a raised message is in
// the table; a page of another site still changes nothing.
//
// usage: node proxy_e2e.js <SorvaneServer> <folder for failure screenshots>
const assert = require('assert/strict');
const { execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const https = require('https');
const net = require('net');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

const { ServerProcess } = require('./server_process');
const ui = require('./console_pages');

const [executable, artifactDir] = process.argv.slice(2);
const NAME = 'console.test';
const FOREIGN = 'evil.test';
const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic',
  `--host-resolver-rules=MAP ${NAME} 127.0.0.1, MAP ${FOREIGN} 127.0.0.1`,
];

function step(name) {
  console.log(`- ${name}`);
}

// A self-signed certificate for the TLS proxy, made with Debian's openssl.
function certificate(folder) {
  const key = path.join(folder, 'key.pem');
  const cert = path.join(folder, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', `/CN=${NAME}`], { stdio: 'ignore', timeout: 60000 });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert) };
}

// A reverse proxy on loopback that hands requests and WebSocket upgrades to
// the console with the Host that hostFor gives; the rest passes unchanged.
function startProxy(upstreamPort, hostFor, tls) {
  const forward = (request, response) => {
    const upstream = http.request({
      host: '127.0.0.1', port: upstreamPort, method: request.method, path: request.url,
      headers: { ...request.headers, host: hostFor(request) },
    }, (answer) => {
      response.writeHead(answer.statusCode, answer.headers);
      answer.pipe(response);
    });
    upstream.on('error', () => response.destroy());
    request.pipe(upstream);
  };
  const server = tls ? https.createServer(tls, forward) : http.createServer(forward);
  server.on('upgrade', (request, socket, head) => {
    const upstream = net.connect(upstreamPort, '127.0.0.1', () => {
      const lines = [`${request.method} ${request.url} HTTP/1.1`];
      for (let i = 0; i < request.rawHeaders.length; i += 2) {
        const name = request.rawHeaders[i];
        lines.push(`${name}: ${name.toLowerCase() === 'host' ? hostFor(request) : request.rawHeaders[i + 1]}`);
      }
      upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    const end = () => { upstream.destroy(); socket.destroy(); };
    upstream.on('error', end);
    socket.on('error', end);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// A page of another site with a form aimed at the console's raise route.
function startForeignSite(consoleUrl) {
  const html = `<!DOCTYPE html><html><body>
<form id="raise" method="POST" action="${consoleUrl}/new">
<input name="type" value="Alarm"><input name="title" value="Fremd"><input name="message" value="m"></form>
</body></html>`;
  const site = http.createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  return new Promise((resolve) => site.listen(0, '127.0.0.1', () => resolve(site)));
}

async function behindProxy(browser, setup, pages) {
  step(setup.name);
  const context = await browser.newContext({ ignoreHTTPSErrors: true });
  try {
    const page = await context.newPage();
    pages.push(page);
    const [login] = await Promise.all([
      page.waitForRequest((r) => r.method() === 'POST', ui.WAIT),
      ui.logIn(page, setup.url, 'admin', 'admin'),
    ]);
    assert.equal((await login.allHeaders())['sec-fetch-site'], 'same-origin');
    assert.equal(await page.title(), 'Sorvane', 'logged in');
    await page.goto(`${setup.url}/users`);
    assert.equal(await page.title(), 'Sorvane Benutzer', 'the login holds');

    await page.goto(`${setup.url}/`);
    const title = `Hinter dem Proxy ${setup.port}`;
    const [raised] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/new'), ui.WAIT),
      ui.raiseMessage(page, { type: 'Alarm', title, text: 'm' }),
    ]);
    assert.equal(raised.status(), 200);
    await page.reload();
    const id = await ui.messageIdByTitle(page, title);
    await page.click(`button.remove[id="${id}"]`);

    const site = await startForeignSite(setup.url);
    try {
      const foreign = await context.newPage();
      await foreign.goto(`http://${FOREIGN}:${site.address().port}/`);
      const [byForm] = await Promise.all([
        foreign.waitForNavigation(ui.WAIT),
        foreign.evaluate(() => document.getElementById('raise').submit()),
      ]);
      assert.equal(byForm.status(), 403, 'a form of another site is refused');
      await foreign.close();
    } finally {
      site.close();
    }
    await page.goto(`${setup.url}/`);
    assert.equal(await page.locator('#div_table td.td_title', { hasText: /^Fremd$/ }).count(), 0);
  } finally {
    await context.close();
  }
}

async function main() {
  fs.mkdirSync(artifactDir, { recursive: true });
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane_proxy_'));
  const server = new ServerProcess(executable);
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  const proxies = [];
  const pages = [];
  try {
    await server.configure();
    await server.start();
    const upstream = `127.0.0.1:${server.webPort}`;
    const tls = certificate(folder);
    // A browser sends Sec-Fetch-Site only to a secure origin: https, or
    // localhost over plain http. Elsewhere Origin and Host are compared, and a
    // proxy must pass the Host the browser used.
    const setups = [
      { name: 'Host is the upstream address', origin: 'localhost', host: () => upstream },
      { name: 'the proxy ends TLS and passes the bare host name', origin: NAME, host: () => NAME, tls },
      { name: 'the proxy listens on another port and passes the bare host name', origin: 'localhost', host: () => 'localhost' },
    ];
    for (const setup of setups) {
      const proxy = await startProxy(server.webPort, setup.host, setup.tls);
      proxies.push(proxy);
      setup.port = proxy.address().port;
      setup.url = `${setup.tls ? 'https' : 'http'}://${setup.origin}:${setup.port}`;
      await behindProxy(browser, setup, pages);
    }
    await server.stop();
    console.log('1 passed, 0 failed');
  } catch (error) {
    for (const [n, page] of pages.entries()) {
      await page.screenshot({ path: path.join(artifactDir, `proxy-failure-page${n + 1}.png`), fullPage: true }).catch(() => {});
    }
    console.error(error);
    console.error(await server.failureEvidence().catch((e) => `no evidence of the server: ${e.message}`));
    console.log('0 passed, 1 failed');
    process.exitCode = 1;
  } finally {
    for (const proxy of proxies) proxy.close();
    await browser.close();
    await server.cleanup();
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

if (!executable || !artifactDir) {
  console.error('usage: node proxy_e2e.js <SorvaneServer> <artifact folder>');
  process.exit(2);
}
main();
