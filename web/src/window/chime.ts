// The sound of a finished run: one audio element, made on first use and
// rewound for every play; a refused play (no user gesture yet) is ignored.

import chimeUrl from "./assets/completion.wav";

let audio: HTMLAudioElement | null = null;

export function playChime(): void {
  try {
    audio ??= new Audio(chimeUrl);
    audio.currentTime = 0;
    void audio.play().catch(() => undefined);
  } catch {
    // No audio here: the banner is enough.
  }
}
