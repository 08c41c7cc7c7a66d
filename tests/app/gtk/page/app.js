// Exercises the application's bridge and reports what it saw to the stand-in
// host as forwarded commands ("test_report", "test_event", "test_key").
// The application answers with the result's JSON text.
const invoke = (cmd, args) =>
  window.webkit.messageHandlers.quorvane.postMessage({ cmd, args }).then((text) => JSON.parse(text));
const log = (text) => { document.getElementById("log").textContent += text + "\n"; };
const reason = (e) => String(e && e.message !== undefined ? e.message : e);

// The host-connection states this page saw; with no host it answers the
// question itself, and reports what it saw once connected.
const states = [];
window.__quorvaneEvent = (name, payload) => {
  log(name + " " + payload.slice(0, 80));
  if (name === "host-connection") {
    const value = JSON.parse(payload);
    states.push(value.state);
    if (value.state === "missing") invoke("start_host", { dontAsk: false });
    if (value.state === "connected") invoke("test_states", { states });
    return;
  }
  // Output that asks the page to attach to its session again: the page is
  // busy meanwhile, so what the host sent before its answer waits in the
  // application.
  if (name === "desktop-data" && JSON.parse(payload).data === "attach again") {
    const { sessionId } = JSON.parse(payload);
    invoke("attach_session", { sessionId, cols: 80, rows: 24 });
    const until = Date.now() + 1500;
    while (Date.now() < until);
  }
  // Bulk output is counted, not echoed back.
  if (payload.length > 65536) {
    invoke("test_bulk", { bytes: payload.length });
    return;
  }
  invoke("test_event", { name, payload: JSON.parse(payload) });
};

window.addEventListener("keydown", (e) => {
  if (e.ctrlKey) invoke("test_key", { key: e.key, shift: e.shiftKey });
});
// Releases of the modifiers, and keys the window kept from the page, in the
// order the page saw them.
window.addEventListener("keyup", (e) => {
  if (e.key === "Control" || e.key === "Shift") invoke("test_input", { type: "up", key: e.key });
});
window.addEventListener("quorvane-keys-taken", () => invoke("test_input", { type: "taken" }));

async function main() {
  const label = window.__quorvaneWindowLabel;
  document.getElementById("title").textContent = "label " + label;
  const connection = await invoke("host_connection", {});
  const lines = await invoke("wheel_scroll_lines", {});
  let refused = null;
  try {
    await invoke("open_url", { url: "file:///etc/passwd" });
  } catch (e) {
    refused = reason(e);
  }
  let missingArg = null;
  try {
    await invoke("copy_text", {});
  } catch (e) {
    missingArg = reason(e);
  }
  const state = await invoke("get_state", {});
  let hostError = null;
  try {
    await invoke("rename_project", { projectId: "p" });
  } catch (e) {
    hostError = reason(e);
  }
  const fireAndForget = await invoke("write_session", { sessionId: "s", data: "x" });
  const worker = await new Promise((resolve) => {
    const w = new Worker("worker.js", { type: "module" });
    w.onmessage = (e) => resolve(e.data);
    w.postMessage(2);
  });
  const stored = localStorage.getItem("visits");
  localStorage.setItem("visits", String(Number(stored || 0) + 1));
  // A font file from the scheme, as the page's own are.
  let font;
  try {
    document.fonts.add(await new FontFace("Probe", "url(font.woff2)").load());
    font = document.fonts.check("16px Probe");
  } catch (e) {
    font = reason(e);
  }
  await document.fonts.ready;
  const report = { label, connection, lines, refused, missingArg, state, hostError,
                   fireAndForget, worker, font, stored, origin: location.href };
  log(JSON.stringify(report));
  await invoke("test_report", report);
  // Nothing takes the view off the page's origin or opens another window.
  const opened = window.open("https://example.org/", "_blank");
  location.href = "file:///etc/hostname";
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await invoke("test_stayed", { href: location.href, opened: opened === null });
}
main().catch((e) => invoke("test_report", { failed: reason(e) }));
