// Shared by both sides of the IPC benchmark: times `rounds` calls of each road and 4 MiB
// posts, and returns the numbers as one object. The page's clock is coarse (a millisecond
// here), so latencies are taken over batches of calls and divided.
async function korvoIpcMeasure(roads, rounds, bigRounds) {
  const stats = async (call, n, batch) => {
    for (let i = 0; i < Math.min(n, 50); i++) await call();  // warm up
    const times = [];
    const start = performance.now();
    for (let i = 0; i < n; i += batch) {
      const s = performance.now();
      for (let j = 0; j < batch; j++) await call();
      times.push((performance.now() - s) / batch);
    }
    const total = performance.now() - start;
    times.sort((a, b) => a - b);
    const at = (q) => times[Math.min(times.length - 1, Math.floor(times.length * q))];
    return { perSecond: n / (total / 1000), p50: at(0.5), p99: at(0.99), mean: total / n };
  };
  const out = {};
  for (const [name, road] of Object.entries(roads)) {
    out[name] = await stats(road.small, rounds, 20);
    if (road.big) {
      const bytes = new Uint8Array(4 * 1024 * 1024);
      for (let i = 0; i < bytes.length; i += 4096) bytes[i] = i & 255;
      out[name + ' 4MiB'] = await stats(() => road.big(bytes), bigRounds, 1);
    }
  }
  return out;
}
