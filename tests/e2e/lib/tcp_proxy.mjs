// A loopback TCP proxy in front of a database for the hang tests: it forwards bytes both ways
// until freeze() stops it, and then leaves every connection open without passing on anything,
// as a network that froze mid-statement does (connections made while frozen are accepted and
// wait too). resume() passes on what waited and forwards again; close() ends every connection.
//
//   const proxy = await startProxy(5432);        // listens on 127.0.0.1:<proxy.port>
//   proxy.freeze(); ... proxy.resume(); await proxy.close();
import net from 'node:net';

export async function startProxy(targetPort, targetHost = '127.0.0.1') {
  const pairs = new Set();
  let frozen = false;

  // Bytes that arrive while frozen wait in `held`, in order, for resume().
  const forward = (from, to, held) => {
    from.on('data', (chunk) => {
      if (frozen) held.push(chunk);
      else to.write(chunk);
    });
  };
  const server = net.createServer((client) => {
    const upstream = net.connect(targetPort, targetHost);
    const pair = { client, upstream, toUpstream: [], toClient: [] };
    pairs.add(pair);
    forward(client, upstream, pair.toUpstream);
    forward(upstream, client, pair.toClient);
    const end = () => {
      pairs.delete(pair);
      client.destroy();
      upstream.destroy();
    };
    client.on('error', end);
    upstream.on('error', end);
    client.on('close', end);
    upstream.on('close', end);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });

  return {
    port: server.address().port,
    connections: () => pairs.size,
    freeze() {
      frozen = true;
    },
    resume() {
      frozen = false;
      for (const pair of pairs) {
        for (const chunk of pair.toUpstream.splice(0)) pair.upstream.write(chunk);
        for (const chunk of pair.toClient.splice(0)) pair.client.write(chunk);
      }
    },
    async close() {
      for (const { client, upstream } of pairs) {
        client.destroy();
        upstream.destroy();
      }
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
