// The reference for the fan-out benchmark: a plain Node ws server behind the
// same stdin/stdout line protocol as fanout_server (see ../README.md).
'use strict';
const fs = require('fs');
const readline = require('readline');
const { WebSocketServer } = require('ws');

function monotonicNs() {
  return process.hrtime.bigint().toString();  // CLOCK_MONOTONIC on Linux
}

function residentKilobytes() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  return /VmRSS:\s+(\d+)/.exec(status)[1];
}

function messageList() {
  const items = [];
  for (let i = 0; i < 10; ++i) {
    items.push({
      id: `6F9619FF-8B86-D011-B42D-00C04FC964F${i}`,
      startdate: '2026-12-12T14:03:07.123+01:00',
      enddate: '1899-12-30T00:00:00.000+00:09',
      type: 'alarm',
      title: `Brandmeldung Halle ${i}`,
      message: `Feueralarm in Halle ${i}: bitte sofort das Gebäude über die gekennzeichneten ` +
        'Fluchtwege verlassen und am Sammelplatz einfinden.',
      confirm: true,
      sound: false,
    });
  }
  return JSON.stringify({ items });
}

const server = new WebSocketServer({ port: 0, perMessageDeflate: false });
server.on('listening', () => {
  process.stdout.write(`port ${server.address().port}\n`);
  const list = messageList();
  process.stderr.write(`message list: ${Buffer.byteLength(list)} bytes\n`);
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (command) => {
    if (command === 'send') {
      const start = monotonicNs();
      let written = 0;
      for (const client of server.clients) {
        client.send(list);
        ++written;
      }
      process.stdout.write(`sent ${start} ${monotonicNs()} ${written}\n`);
    } else if (command === 'rss') {
      process.stdout.write(`rss ${residentKilobytes()}\n`);
    } else if (command === 'count') {
      process.stdout.write(`count ${server.clients.size}\n`);
    } else if (command === 'quit') {
      process.exit(0);
    }
  });
});
