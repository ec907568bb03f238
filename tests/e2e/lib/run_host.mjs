// Runs plugin-host (or any command-line tool a test drives) to its end and collects what it
// printed. A run longer than `timeoutMs` is killed through its own child handle (never by name)
// and fails the test with what it wrote to standard error; `onStderr(text, child)` sees standard
// error as it grows.
import { spawn } from 'node:child_process';

export function runHost(host, args, { env = {}, timeoutMs = 30000, onStderr } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(host, args, { env: { ...process.env, ...env } });
    let stdout = '';
    let stderr = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`plugin-host did not end within ${timeoutMs} ms; stderr:\n${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => {
      stderr += d;
      if (onStderr) onStderr(stderr, child);
    });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}
