// The main window: the sign-in gate, the hand-over of the session to the native side, auth links,
// and the workspace shell around the two pages.
import { ipc, dom, authClient, settingsStore } from '../shared/index.js';
import { initAuthScreen } from './authScreen.js';
import { forwardAccessToken, handleAuthDeepLinks, listenDeepLinks, currentSession, setSessionSecret, setAccessToken } from './session.js';
import { initProfileMenu } from './profileMenu.js';
import { showPage } from './pages.js';
import { renderSettings, initVoiceWorkspace, installCaptureListener } from './voiceWorkspace.js';
import { initHistoryPage, listenForTranscripts } from './historyPage.js';
import { initPanelTilt } from './panelTilt.js';
import { initSteppedMotion } from './steppedMotion.js';

export async function onSignedIn() {
  try {
    const session = await currentSession();
    if (session) {
      await setSessionSecret(session.user.id);
      await setAccessToken(session.access_token);
      initProfileMenu(session);
    }
  } catch (error) {
    console.error(error);
  }
  settingsStore
    .loadSettings()
    .then(() => renderSettings())
    .catch((error) => console.error(error));
  showPage('shortcuts');
}

function initMainWindow() {
  listenDeepLinks(handleAuthDeepLinks).catch(() => {});
  initAuthScreen(onSignedIn);
  authClient.auth.onAuthStateChange(forwardAccessToken);
  for (const button of document.querySelectorAll('.nav-btn')) {
    button.addEventListener('click', () => {
      if (button.dataset.nav) showPage(button.dataset.nav);
    });
  }
  initVoiceWorkspace();
  initHistoryPage();
  installCaptureListener();
  listenForTranscripts().catch((error) => console.error(error));
  ipc.listenEvent('open_shortcuts', () => showPage('shortcuts')).catch((error) => console.error(error));
  initPanelTilt();
  initSteppedMotion();
}

document.addEventListener('DOMContentLoaded', initMainWindow);
