// Whether input typed into a pane that is behind its live output should skip
// the backlog. A key (Ctrl+C above all) is answered by the program after the
// output already queued: behind a flood that is megabytes the terminal would
// parse first, so the answer would show seconds late. Dropping the queue and
// attaching again from what was parsed brings a compacted screen instead.

import { isTerminalReply } from "./input";

/**
 * Live characters queued from which typed input skips them. A second of
 * parsing plain lines is several megabytes and a screen of them a few
 * kilobytes; under a megabyte the terminal reaches the answer within a
 * fraction of a second anyway, and the host (which keeps a couple of
 * megabytes) would answer the attachment with the same bytes again.
 */
export const CATCH_UP_FROM = 1024 * 1024;

export interface Backlog {
  /** Live output queued for the terminal and not yet handed to it. */
  queuedLiveChars: number;
  /** The pane takes live output (not replaying). */
  attached: boolean;
  /** An attachment to catch up is already under way. */
  recovering: boolean;
}

/**
 * True when `data`, about to be sent, should make the pane drop its queued
 * live output and attach again. A reply to a query the terminal parsed is
 * no one's typing: the program asked for it in the middle of the backlog.
 */
export function catchUpOnInput(data: string, backlog: Backlog): boolean {
  if (!backlog.attached || backlog.recovering || backlog.queuedLiveChars < CATCH_UP_FROM) return false;
  return typed(data);
}

/**
 * Whether `data`, about to be sent, is someone's input rather than the
 * terminal's reply to a query. The application skips the output waiting for
 * the page on input too (by the megabyte), which the page then meets as a
 * gap in the offsets: the attachment that answers that gap is a catch-up as
 * well, and shows the screen first.
 */
export function typed(data: string): boolean {
  return data !== "" && !isTerminalReply(data);
}
