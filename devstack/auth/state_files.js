// The sign-in stand-in's state folder: readable by its owner only, each file replaced whole so
// that a crash or a second start never leaves a half-written one.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export function makeStateDir(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
}

// A new file beside `file`, mode 0600, holding `text` on disk; answers its path.
function writeTemp(file, text) {
  const temp = `${file}.${crypto.randomBytes(6).toString('hex')}.tmp`;
  const fd = fs.openSync(temp, 'wx', 0o600);
  try {
    fs.writeFileSync(fd, text);
    fs.fsyncSync(fd);
  } catch (error) {
    fs.closeSync(fd);
    fs.rmSync(temp, { force: true });
    throw error;
  }
  fs.closeSync(fd);
  return temp;
}

// The new name must reach the disk too, or a crash could bring back the old file.
function syncDir(dir) {
  const fd = fs.openSync(dir, 'r');
  try {
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
}

export function writeFileAtomic(file, text) {
  const temp = writeTemp(file, text);
  try {
    fs.renameSync(temp, file);
  } catch (error) {
    fs.rmSync(temp, { force: true });
    throw error;
  }
  syncDir(path.dirname(file));
}

// The access tokens' signing secret kept in `dir`, made on first use. Two starts at once agree on
// one: the file is linked into place only where none is yet.
export function keptSecret(dir) {
  makeStateDir(dir);
  const file = path.join(dir, 'jwt-secret');
  if (!fs.existsSync(file)) {
    const temp = writeTemp(file, `${crypto.randomBytes(32).toString('base64url')}\n`);
    try {
      fs.linkSync(temp, file);
      syncDir(dir);
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    } finally {
      fs.rmSync(temp, { force: true });
    }
  }
  const secret = fs.readFileSync(file, 'utf8').trim();
  if (!secret) throw new Error(`${file} is empty`);
  return secret;
}
