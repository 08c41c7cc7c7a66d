// A stand-in for the application and the host, installed before the page's
// script runs. It keeps one output stream per session (text, grid changes,
// byte offsets), answers the bridge's commands the way the host does, and
// lets the test push events. Every command is recorded in __fake.calls.
(() => {
  const encoder = new TextEncoder();
  const utf8 = (s) => (/[^\x00-\x7f]/.test(s) ? encoder.encode(s).length : s.length);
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
    if (fake.historyCap && s.end - s.segments[0].offset > fake.historyCap * 1.25) capHistory(s);
    return offset;
  };
  /**
   * Keeps about `fake.historyCap` bytes of a stream (cut a quarter over it, at a
   * line end, as a flood of lines is): an attach from before what is kept gets
   * the whole of what is kept.
   */
  const capHistory = (s) => {
    let over = s.end - (s.segments[0].offset ?? 0) - fake.historyCap;
    while (over > 0 && s.segments.length > 1 && (s.segments[0].bytes ?? 0) <= over) {
      over -= s.segments[0].bytes ?? 0;
      s.segments.shift();
    }
    if (over <= 0) return;
    const first = s.segments[0];
    const cut = first.data.indexOf("\n", over - 1) + 1;
    if (cut <= 0) return;
    const bytes = utf8(first.data.slice(0, cut));
    first.data = first.data.slice(cut);
    first.offset += bytes;
    first.bytes -= bytes;
  };
  fake.resizeHistory = (id, cols, rows) => {
    const s = fake.streams.get(id);
    s.segments.push({ cols, rows, data: "", offset: s.end });
  };
  /** Appends output and pushes it as the host does. */
  fake.output = (id, data) => {
    const offset = fake.history(id, data);
    if (!fake.followed || fake.followed.has(id)) fake.emit("desktop-data", { sessionId: id, data, offset });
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

  // --- Recordings of a real host (tests/recorder/record.py) ---------------
  /** A stream as a host's full answer gives it: segments from its start offset on. */
  const streamFrom = (answer, grid) => {
    // A full answer names no start: it ends at endOffset, however much of the stream it keeps.
    const held = answer.segments.reduce((n, seg) => n + utf8(seg.data), 0);
    let at = answer.startOffset ?? answer.endOffset - held;
    const segments = answer.segments.map((seg) => {
      const bytes = utf8(seg.data);
      const out = { cols: seg.cols, rows: seg.rows, data: seg.data, offset: at, bytes };
      at += bytes;
      return out;
    });
    if (at !== answer.endOffset)
      fake.gaps.push(`answer covers ${answer.startOffset}..${at}, ends at ${answer.endOffset}`);
    // A session that wrote nothing yet: its stream starts at the grid the window attached with.
    if (!segments.length) segments.push({ cols: grid.cols, rows: grid.rows, data: "", offset: at, bytes: 0 });
    return { streamId: answer.streamId, segments, end: answer.endOffset };
  };
  fake.gaps = [];
  /**
   * Takes a recording: each session's first attach answer is its history; the
   * data frames and grid events after it wait for `fake.play`, in their order,
   * and so does a host restart (a later answer with another stream id).
   */
  fake.loadRecording = (rec) => {
    fake.steps = [];
    fake.played = 0;
    const ends = new Map(); // session id -> the end of its stream so far
    const early = new Map(); // session id -> data frames that came before its answer
    const take = (id, f) => {
      const end = ends.get(id);
      if (f.offset + utf8(f.data) <= end) return; // the answer holds it
      if (f.offset !== end) fake.gaps.push(`${id}: data at ${f.offset}, stream at ${end}`);
      ends.set(id, f.offset + utf8(f.data));
      fake.steps.push({ data: true, sessionId: id, offset: f.offset, text: f.data });
    };
    for (const f of rec.frames) {
      if (f.kind === "restart") {
        // The host went: what comes next belongs to the new host's streams.
        ends.clear();
        continue;
      }
      if (f.kind === "answer" && f.op === "attach_session" && f.ok) {
        const id = f.args.sessionId;
        if (ends.has(id)) continue; // an answer of the same stream adds nothing
        if (!fake.streams.has(id)) fake.streams.set(id, streamFrom(f.ok, f.args));
        else fake.steps.push({ restart: true, sessionId: id, answer: f.ok, grid: f.args });
        ends.set(id, f.ok.endOffset);
        for (const d of early.get(id) ?? []) take(id, d);
        early.delete(id);
        continue;
      }
      const id = f.kind === "data" ? f.sessionId : f.payload?.sessionId;
      if (f.kind === "data") {
        if (ends.has(id)) take(id, f);
        else early.set(id, [...(early.get(id) ?? []), f]);
      } else if (f.kind === "event" && f.event === "desktop-grid" && ends.has(id)) {
        fake.steps.push({ grid: true, sessionId: id, payload: f.payload });
      }
    }
    return fake.steps.length;
  };
  /**
   * Pushes the next `count` recorded steps (all that are left by default) as
   * the host did; `quietly` only adds them to the history, as if they came
   * before the window.
   */
  fake.play = (count = Infinity, quietly = false) => {
    const until = Math.min(fake.steps.length, fake.played + count);
    for (; fake.played < until; fake.played++) {
      const step = fake.steps[fake.played];
      const s = fake.streams.get(step.sessionId);
      if (step.restart) {
        fake.streams.set(step.sessionId, streamFrom(step.answer, step.grid));
      } else if (step.data) {
        const last = s.segments[s.segments.length - 1];
        last.data += step.text;
        last.bytes = (last.bytes ?? 0) + utf8(step.text);
        s.end = step.offset + utf8(step.text);
        if (!quietly) fake.emit("desktop-data", { sessionId: step.sessionId, data: step.text, offset: step.offset });
      } else if (step.grid) {
        // A window applies a grid where it hears of it, whatever offset it names.
        const { cols, rows } = step.payload;
        const last = s.segments[s.segments.length - 1];
        if (last.cols !== cols || last.rows !== rows)
          s.segments.push({ cols, rows, data: "", offset: s.end, bytes: 0 });
        if (!quietly) fake.emit("desktop-grid", step.payload);
      }
    }
    return fake.steps.length - fake.played;
  };

  const answerFrom = (id, from, fromStream) => {
    const s = fake.streams.get(id);
    if (!s) throw "Session not found.";
    const first = s.segments[0]?.offset ?? 0;
    let start = first;
    if (typeof from === "number" && fromStream === s.streamId && from >= first && from <= s.end) start = from;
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
  /**
   * A whole answer cut as the host cuts it for a pane that keeps `scrollback`
   * lines: of one grid's lines, those that would only scroll past (the host
   * reads escapes more closely; the tests' histories have no scroll regions).
   */
  const leaveOutScrolled = (answer, scrollback) => {
    if (answer.segments.length !== 1) return answer;
    const seg = answer.segments[0];
    const lines = seg.data.split("\n");
    const keep = scrollback + 2 * seg.rows;
    if (lines.length <= keep + 1) return answer;
    const data = lines.slice(lines.length - keep - 1).join("\n");
    return { ...answer, segments: [{ ...seg, data }] };
  };

  const handlers = {
    get_state: async () => {
      if (fake.stateHold) await fake.stateHold;
      if (fake.stateDelay) await new Promise((r) => setTimeout(r, fake.stateDelay));
      if (!fake.state) throw "The Quorvane host is not running.";
      return fake.state;
    },
    attach_session: async (a) => {
      // The host follows the session from the attach on: output comes while the answer is on its way.
      fake.followed?.add(a.sessionId);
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
      // An attachment the test picks waits for `fake.release()`.
      if (fake.holdAttachWhen?.(a)) await new Promise((resolve) => (fake.release = resolve));
      const answer = answerFrom(a.sessionId, a.fromOffset, a.fromStream);
      const whole = answer.startOffset !== a.fromOffset || a.fromStream !== answer.streamId;
      return whole && typeof a.scrollback === "number" ? leaveOutScrolled(answer, a.scrollback) : answer;
    },
    detach_session: async (a) => {
      fake.followed?.delete(a.sessionId);
      return null;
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
          // Answered with the result's JSON text, as the application does.
          const handler = handlers[message.cmd];
          if (!handler) return Promise.resolve("null");
          return Promise.resolve()
            .then(() => handler(message.args))
            .then((result) => JSON.stringify(result ?? null));
        },
      },
    },
  };
  fake.handlers = handlers;
})();
