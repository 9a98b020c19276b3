// The pages' only way to the native side: commands, app events and the window API of the shell's
// page interface. Rejections pass through unchanged so callers see the native texts; a missing
// interface rejects instead of throwing, like any other failed call.
const shell = () => window.__VUSK_SHELL__;

export async function invokeCommand(name, args = {}) {
  return shell().invoke(name, args);
}

export async function emitEvent(name, payload) {
  return shell().emit(name, payload);
}

export async function listenEvent(name, handler) {
  return shell().listen(name, handler);
}

export async function getWindow(label) {
  return shell().window.getByLabel(label);
}

export function currentWindow() {
  return shell().window.current();
}
