// A stand-in for the application and the host, installed before the page's
// script runs. It keeps one output stream per session (text, grid changes,
// byte offsets), answers the bridge's commands the way the host does, and
// lets the test push events. Every command is recorded in __fake.calls.
(() => {
  const utf8 = (s) => new TextEncoder().encode(s).length;
  const fake = {
    calls: [],
    state: null,
    streams: new Map(), // id -> { streamId, segments: [{cols, rows, data, offset}] , end }
    attachDelay: 0,
    attachHold: null, // a promise the next attach answer waits for
    attachFail: null, // error text for the next attach
    clipboard: "",
    wheelLines: 3,
    stateDelay: 0,
  };
  window.__quorvaneTestHooks = true;
  window.__fake = fake;

  fake.session = (id, cols, rows, streamId = "stream-" + id) => {
    fake.streams.set(id, { streamId, segments: [{ cols, rows, data: "", offset: 0 }], end: 0 });
  };
  /** Appends output to the history without pushing it (as if it happened before the window). */
  fake.history = (id, data) => {
    const s = fake.streams.get(id);
    const last = s.segments[s.segments.length - 1];
    last.data += data;
    const offset = s.end;
    const bytes = utf8(data);
    s.end += bytes;
    last.bytes = (last.bytes ?? 0) + bytes;
    return offset;
  };
  fake.resizeHistory = (id, cols, rows) => {
    const s = fake.streams.get(id);
    s.segments.push({ cols, rows, data: "", offset: s.end });
  };
  /** Appends output and pushes it as the host does. */
  fake.output = (id, data) => {
    const offset = fake.history(id, data);
    fake.emit("desktop-data", { sessionId: id, data, offset });
    return offset;
  };
  fake.restartStream = (id, streamId) => {
    const s = fake.streams.get(id);
    const last = s.segments[s.segments.length - 1];
    fake.streams.set(id, { streamId, segments: [{ cols: last.cols, rows: last.rows, data: "", offset: 0 }], end: 0 });
  };
  fake.emit = (name, payload) => window.__quorvaneEvent(name, JSON.stringify(payload));
  fake.fullText = (id) =>
    fake.streams
      .get(id)
      .segments.map((s) => s.data)
      .join("");

  const answerFrom = (id, from, fromStream) => {
    const s = fake.streams.get(id);
    if (!s) throw "Session not found.";
    let start = 0;
    if (typeof from === "number" && fromStream === s.streamId && from <= s.end) start = from;
    const segments = [];
    for (let i = 0; i < s.segments.length; i++) {
      const seg = s.segments[i];
      const segEnd = seg.offset + (seg.bytes ?? 0);
      if (segEnd < start || (segEnd === start && i < s.segments.length - 1 && start > 0)) continue;
      let data = seg.data;
      if (segEnd <= start) data = "";
      else if (seg.offset < start) {
        // Cut by bytes: histories in the tests cut on character boundaries.
        const bytes = new TextEncoder().encode(seg.data).slice(start - seg.offset);
        data = new TextDecoder().decode(bytes);
      }
      segments.push({ cols: seg.cols, rows: seg.rows, data });
    }
    return { segments, startOffset: start, endOffset: s.end, streamId: s.streamId };
  };

  const handlers = {
    get_state: async () => {
      if (fake.stateDelay) await new Promise((r) => setTimeout(r, fake.stateDelay));
      if (!fake.state) throw "The Quorvane host is not running.";
      return fake.state;
    },
    attach_session: async (a) => {
      if (fake.attachHold) {
        const hold = fake.attachHold;
        fake.attachHold = null;
        await hold;
      }
      if (fake.attachDelay) await new Promise((r) => setTimeout(r, fake.attachDelay));
      if (fake.attachFail) {
        const text = fake.attachFail;
        fake.attachFail = null;
        throw text;
      }
      return answerFrom(a.sessionId, a.fromOffset, a.fromStream);
    },
    read_clipboard: async () => fake.clipboard,
    copy_text: async (a) => {
      fake.clipboard = a.text;
      return null;
    },
    wheel_scroll_lines: async () => fake.wheelLines,
    take_focus_session: async () => null,
  };

  window.webkit = {
    messageHandlers: {
      quorvane: {
        postMessage(message) {
          fake.calls.push({ cmd: message.cmd, args: message.args, at: performance.now() });
          const handler = handlers[message.cmd];
          if (handler) return Promise.resolve().then(() => handler(message.args));
          return Promise.resolve(null);
        },
      },
    },
  };
  fake.handlers = handlers;
})();
