// The sign-in gate over the workspace: the Sign In / Sign Up card and the verify-email panel.
import { dom, authClient } from '../shared/index.js';
import { h, icon, glassCard, cardHeading, errorBox, field, showError, clearError } from './elements.js';
import { setAuthenticated, currentSession } from './session.js';

export const FADE_MS = 700;
export const RECHECK_NOTE_MS = 3000;
export const EMAIL_REDIRECT = 'zorvane://auth-callback';
const UNEXPECTED = 'An unexpected security error occurred.';

const APP_COVERED = ['blur-[40px]', 'scale-95', 'pointer-events-none'];
const GATE_FADING = ['opacity-0', 'pointer-events-none', 'transition-opacity', 'duration-700'];

const CARDS = {
  login: {
    title: 'Sign In',
    subtitle: 'Access your vusk',
    submit: 'Continue',
    toggle: ['New? ', 'Register'],
    other: 'signup',
  },
  signup: {
    title: 'Sign Up',
    subtitle: 'Create account',
    submit: 'Register',
    toggle: ['Member? ', 'Sign In'],
    other: 'login',
  },
};

const failureText = (error) => (error && typeof error.message === 'string' && error.message) || UNEXPECTED;

export function initAuthScreen(onReady) {
  const gate = dom.byId('auth-container');
  const app = dom.byId('app');
  if (!gate || !app) return;

  function showAuthScreen() {
    gate.classList.remove('hidden');
    app.classList.add(...APP_COVERED);
    renderAuthForm('login');
  }

  function enterWorkspace() {
    gate.classList.add(...GATE_FADING);
    setTimeout(() => {
      gate.classList.add('hidden');
      gate.classList.remove(...GATE_FADING);
      gate.replaceChildren();
    }, FADE_MS);
    app.classList.remove(...APP_COVERED);
    onReady();
  }

  function renderAuthForm(mode) {
    const card = CARDS[mode];
    const error = errorBox('auth-error');
    const fields = [
      mode === 'signup' && field({ id: 'auth-username', label: 'Username', type: 'text', placeholder: 'username', autocomplete: 'username' }),
      field({ id: 'auth-email', label: 'Email Address', type: 'email', placeholder: 'you@example.com', autocomplete: 'email' }),
      field({ id: 'auth-password', label: 'Password', type: 'password', placeholder: '••••••••', autocomplete: mode === 'signup' ? 'new-password' : 'current-password' }),
      mode === 'signup' && field({ id: 'auth-confirm-password', label: 'Confirm Password', type: 'password', placeholder: '••••••••', autocomplete: 'new-password' }),
    ].filter(Boolean);
    const submitLabel = () => [h('span', { text: card.submit })];
    const submit = h(
      'button',
      {
        id: 'auth-submit',
        type: 'submit',
        className:
          'mt-2 flex w-full items-center justify-center gap-2 rounded-xl bg-white py-2.5 text-[12px] font-extrabold uppercase tracking-widest text-black transition-all hover:bg-white/90 disabled:cursor-wait disabled:opacity-60',
      },
      submitLabel(),
    );
    const toggle = h('button', { id: 'auth-toggle', type: 'button', className: 'mt-4 w-full text-center text-[11px] text-white/40 hover:text-white/70' }, [
      card.toggle[0],
      h('span', { className: 'font-bold text-white', text: card.toggle[1] }),
    ]);
    const form = h('form', { id: 'auth-form', noValidate: true }, [error, ...fields, submit]);

    toggle.addEventListener('click', () => renderAuthForm(card.other));
    form.addEventListener('submit', async (event) => {
      event.preventDefault();
      clearError(error);
      const inputs = [...form.querySelectorAll('input')];
      const invalid = inputs.find((input) => !input.checkValidity());
      if (invalid) {
        showError(error, invalid.validationMessage);
        invalid.focus();
        return;
      }
      submit.disabled = true;
      submit.replaceChildren(
        h('span', { className: 'h-4 w-4 rounded-full border-2 border-black/20 border-t-black animate-spin', 'aria-hidden': 'true' }),
        h('span', { text: 'Authenticating...' }),
      );
      try {
        await submitCredentials(mode);
      } catch (failure) {
        showError(error, failureText(failure));
      } finally {
        submit.disabled = false;
        submit.replaceChildren(...submitLabel());
      }
    });

    gate.replaceChildren(glassCard([cardHeading(card.title, card.subtitle), form, toggle]));
  }

  async function submitCredentials(mode) {
    const email = dom.byId('auth-email').value;
    const password = dom.byId('auth-password').value;
    if (mode === 'login') {
      const { error } = await authClient.auth.signInWithPassword({ email, password });
      if (error) throw error;
      await setAuthenticated(true);
      enterWorkspace();
      return;
    }
    if (password !== dom.byId('auth-confirm-password').value) throw new Error('Passwords do not match');
    const { data, error } = await authClient.auth.signUp({
      email,
      password,
      options: { data: { username: dom.byId('auth-username').value }, emailRedirectTo: EMAIL_REDIRECT },
    });
    if (error) throw error;
    if (data?.session) {
      await setAuthenticated(true);
      enterWorkspace();
    } else {
      showVerifyEmailPanel();
    }
  }

  function showVerifyEmailPanel() {
    const logo = h('div', { className: 'relative mx-auto mb-6 h-20 w-20' }, [
      h('div', { className: 'absolute inset-0 rounded-2xl bg-blue-500/40 blur-xl' }),
      h('img', { src: dom.byId('app-logo')?.src ?? '', alt: 'Logo', className: 'relative h-20 w-20 rounded-2xl object-cover' }),
      h('span', { className: 'absolute -bottom-2 -right-2 flex h-8 w-8 items-center justify-center rounded-full bg-blue-500 text-white shadow-lg' }, [icon('mail', '!text-[16px]')]),
    ]);
    const finishLabel = (text) => [h('span', { text }), icon('arrow_forward', '!text-[18px]')];
    const finish = h(
      'button',
      {
        id: 'auth-finish',
        type: 'button',
        className: 'flex w-full items-center justify-center gap-2 rounded-xl bg-white py-3 text-[12px] font-extrabold uppercase tracking-widest text-black transition-all hover:bg-white/90',
      },
      finishLabel('Enter Workspace'),
    );
    finish.addEventListener('click', async () => {
      let session = null;
      try {
        session = await currentSession();
      } catch (failure) {
        console.error(failure);
      }
      if (session) {
        // The panel ends here: neither a second click nor an Enter on the still focused button
        // may run the sign-in again.
        window.removeEventListener('keydown', onEnter);
        finish.disabled = true;
        finish.blur();
        try {
          await setAuthenticated(true);
          enterWorkspace();
        } catch (failure) {
          console.error(failure);
          finish.disabled = false;
        }
        return;
      }
      finish.classList.add('!text-red-500');
      finish.replaceChildren(h('span', { text: 'Not confirmed yet — check again' }));
      setTimeout(() => {
        finish.classList.remove('!text-red-500');
        finish.replaceChildren(...finishLabel('Already Verified? Enter Workspace'));
      }, RECHECK_NOTE_MS);
    });
    // One Enter anywhere checks once; the listener ends with the panel, so an Enter in the
    // workspace afterwards never re-runs the sign-in.
    function onEnter(event) {
      if (event.key !== 'Enter') return;
      window.removeEventListener('keydown', onEnter);
      if (!finish.isConnected) return;
      event.preventDefault();
      finish.click();
    }
    window.addEventListener('keydown', onEnter);

    gate.replaceChildren(
      h('div', { className: 'glass-panel w-full max-w-[360px] p-8 rounded-[32px] shadow-[0_24px_64px_rgba(0,0,0,0.5)] text-center' }, [
        logo,
        h('h2', { className: 'mb-3 text-xl font-extrabold text-white', text: 'Verify Your Email' }),
        h('p', {
          className: 'mb-6 text-sm leading-relaxed text-white/60',
          text: "We've sent a secure activation link to your inbox. Please click it to unlock your workspace.",
        }),
        finish,
        h('p', { className: 'mt-4 text-[10px] font-bold uppercase tracking-widest text-white/30', text: 'Check spam if not found' }),
      ]),
    );
  }

  (async () => {
    let session = null;
    try {
      session = await currentSession();
    } catch (error) {
      console.error(error);
    }
    if (!session) {
      showAuthScreen();
      return;
    }
    try {
      await setAuthenticated(true);
    } catch (error) {
      // The native side never learnt of the session: ask for a sign-in rather than show a
      // workspace it would refuse.
      console.error(error);
      showAuthScreen();
      return;
    }
    onReady();
  })();
}
