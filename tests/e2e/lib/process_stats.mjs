// What /proc tells about a process the test started: its thread count and resident size, and
// polling until a condition on them holds.
//
//   const before = processStats(plugin.pid);                 // { threads, rssBytes }
//   await settle(() => processStats(plugin.pid).threads <= before.threads, 20000);
//   if (!sanitized(plugin.pid)) ...                          // memory figures mean something
import { readFileSync } from 'node:fs';

export function processStats(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { threads: field('Threads'), rssBytes: field('VmRSS') * 1024 };
}

// Polls `done` every 100 ms until it holds or `limitMs` has passed; its last answer.
export async function settle(done, limitMs) {
  const until = Date.now() + limitMs;
  for (;;) {
    if (await done()) return true;
    if (Date.now() >= until) return done();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Whether the process runs with a sanitizer's allocator (AddressSanitizer keeps freed memory in
// quarantine and ignores the allocator settings), so that its memory figures say nothing.
export function sanitized(pid) {
  return /lib[at]san/.test(readFileSync(`/proc/${pid}/maps`, 'utf8'));
}
