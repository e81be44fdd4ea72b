// Tessel: command bodies leave the page as text or bytes. The native side cannot take a
// body that refers to a Blob (a Blob, a File, a FormData holding one, a stream), so such a
// body is read here and sent as bytes of the same content type; every command sent through
// fetch carries the query member "tessel-body=read", which tells the native side that the
// body has been through this script.
(function () {
  'use strict';
  if (window.__TESSEL_IPC_BODIES__) return;
  Object.defineProperty(window, '__TESSEL_IPC_BODIES__', { value: true });

  const nativeFetch = window.fetch;
  const marker = 'tessel-body=read';

  const addressOf = (input) => {
    try {
      return new URL(input instanceof Request ? input.url : String(input), document.baseURI);
    } catch (e) {
      return null;
    }
  };
  const plain = (body) =>
    body === undefined || body === null || typeof body === 'string' || body instanceof ArrayBuffer ||
    ArrayBuffer.isView(body) || body instanceof URLSearchParams;

  // A form as multipart/form-data bytes, written here because WebKit cannot read a form
  // that holds a file in the page either.
  async function multipart(form) {
    const boundary = '----TesselFormBoundary' + Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
    const name = (text) => text.replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
    const parts = [];
    for (const [key, value] of form) {
      parts.push('--' + boundary + '\r\nContent-Disposition: form-data; name="' + name(key) + '"');
      if (value instanceof File) {
        parts.push('; filename="' + name(value.name) + '"\r\nContent-Type: ' +
                   (value.type || 'application/octet-stream') + '\r\n\r\n', value, '\r\n');
      } else {
        parts.push('\r\n\r\n' + value.replace(/\r\n|\r|\n/g, '\r\n') + '\r\n');
      }
    }
    parts.push('--' + boundary + '--\r\n');
    return { body: await new Blob(parts).arrayBuffer(), type: 'multipart/form-data; boundary=' + boundary };
  }

  async function readBody(input, init) {
    // A stream and a form are read on their own: a request cannot be built with a stream
    // without more options, and WebKit cannot read a form that holds a file.
    if (init.body instanceof ReadableStream) {
      init = { ...init, body: await new Response(init.body).arrayBuffer() };
    } else if (init.body instanceof FormData) {
      const form = await multipart(init.body);
      const headers = new Headers(init.headers);
      headers.set('Content-Type', form.type);
      init = { ...init, body: form.body, headers };
    }
    // The request that fetch would have sent: its method, its headers with the content
    // type the body gave it, and the body's bytes.
    const request = new Request(input, init);
    const body = request.body === null ? null : await request.arrayBuffer();
    return { method: request.method, headers: request.headers, body, signal: request.signal };
  }

  window.fetch = function fetch(input, init) {
    const address = addressOf(input);
    if (!address || address.protocol !== 'ipc:') return nativeFetch.apply(this, arguments);
    address.search = address.search ? address.search + '&' + marker : marker;
    const options = init || {};
    if (!(input instanceof Request) && plain(options.body)) return nativeFetch.call(window, address.href, options);
    return readBody(input, options).then(
      (read) => nativeFetch.call(window, address.href, read),
      (error) => {
        throw new TypeError('the command\'s body could not be read: ' + (error && error.message ? error.message : error));
      });
  };
})();
