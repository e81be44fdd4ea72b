// Shared by both sides of the chat benchmark. `listen(handler)` gives each frame's payload
// to `handler` and resolves to a function that stops listening; `start()` asks the daemon
// for the stream.

// Frames per second from the first frame to the one that completes the message.
async function korvoChatThroughput(listen, start) {
  let frames = 0;
  let first = 0;
  let last = 0;
  let done;
  const finished = new Promise((resolve) => (done = resolve));
  const stop = await listen((payload) => {
    const now = performance.now();
    if (frames++ === 0) first = now;
    if (payload.result === 'chat_message_completed') {
      last = now;
      done();
    }
  });
  await start();
  await finished;
  await stop();
  return { frames, ms: last - first, perSecond: ((frames - 1) * 1000) / (last - first) };
}

// For each probe frame, the daemon's time of writing it (microseconds since the epoch)
// and the page's clock when the frame arrived (Date.now(), whole milliseconds).
async function korvoChatLatency(listen, start) {
  const samples = [];
  let done;
  const finished = new Promise((resolve) => (done = resolve));
  const stop = await listen((payload) => {
    const now = Date.now();
    if (payload.result === 'chat_event') samples.push([payload.data.payload.sent_us, now]);
    else if (payload.result === 'chat_message_completed') done();
  });
  await start();
  await finished;
  await stop();
  return samples;
}
