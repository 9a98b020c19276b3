// The pages' only way to the native side: commands and app events through the shell's page
// interface.
const shell = () => window.__VUSK_SHELL__;

export function invokeCommand(name, args = {}) {
  return shell().invoke(name, args);
}

export function emitEvent(name, payload) {
  return shell().emit(name, payload);
}

export function listenEvent(name, handler) {
  return shell().listen(name, handler);
}

export function getWindow(label) {
  return shell().window.getByLabel(label);
}
