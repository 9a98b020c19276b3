// The profile pill at the foot of the sidebar, its menu, logout and the change-password dialog.
import { dom, authClient } from '../shared/index.js';
import { h, glassCard, cardHeading, errorBox, field, showError, clearError } from './elements.js';
import { setAuthenticated, reloadPage } from './session.js';
import { setSaveStatus } from './voiceWorkspace.js';

export const PILL_LEAVE_MS = 100;
export const MIN_PASSWORD_LENGTH = 6;

export function displayName(user) {
  const username = user?.user_metadata?.username;
  if (typeof username === 'string' && username) return username;
  const email = typeof user?.email === 'string' ? user.email.split('@')[0] : '';
  return email || 'User';
}

// The menu's handlers are wired on the first call only: the page may enter the workspace again
// (a second onSignedIn), and doubled toggles would cancel each other.
let wired = false;

export function initProfileMenu(session) {
  const menu = dom.byId('profile-menu');
  const trigger = dom.byId('profile-trigger');
  if (!menu || !trigger) return;
  menu.classList.add('hidden');
  const name = displayName(session.user);
  const nameLabel = dom.byId('profile-name');
  const avatar = dom.byId('profile-avatar');
  if (nameLabel) nameLabel.textContent = name;
  if (avatar) avatar.textContent = name.charAt(0).toUpperCase();

  if (wired) return;
  wired = true;
  const hide = () => menu.classList.add('hidden');
  trigger.addEventListener('click', (event) => {
    event.stopPropagation();
    menu.classList.toggle('hidden');
  });
  menu.addEventListener('mouseleave', hide);
  trigger.addEventListener('mouseleave', () => {
    setTimeout(() => {
      if (!trigger.matches(':hover') && !menu.matches(':hover')) hide();
    }, PILL_LEAVE_MS);
  });
  document.addEventListener('click', (event) => {
    if (!menu.contains(event.target) && !trigger.contains(event.target)) hide();
  });

  dom.byId('btn-signout')?.addEventListener('click', async () => {
    try {
      await authClient.auth.signOut();
      await setAuthenticated(false);
    } catch (error) {
      console.error(error);
    } finally {
      reloadPage();
    }
  });
  dom.byId('btn-change-password')?.addEventListener('click', () => {
    hide();
    showChangePasswordModal();
  });
}

export function showChangePasswordModal() {
  const layer = dom.byId('modal-container');
  if (!layer) return;
  const error = errorBox('password-error');
  const submit = h('button', {
    id: 'submit-password',
    type: 'button',
    className: 'flex-[2] whitespace-nowrap rounded-xl bg-white px-2 py-2.5 text-[11px] font-extrabold uppercase tracking-wider text-black transition-all hover:bg-white/90',
    text: 'Update Password',
  });
  const cancel = h('button', {
    id: 'cancel-password',
    type: 'button',
    className: 'flex-1 whitespace-nowrap rounded-xl bg-white/5 px-2 py-2.5 text-[11px] font-bold uppercase tracking-wider text-white/40 transition-all hover:bg-white/10 hover:text-white/70',
    text: 'Abort',
  });
  const card = glassCard([
    cardHeading('Update Password', 'Set a new password'),
    error,
    field({ id: 'new-password', label: 'New Password', type: 'password', placeholder: '••••••••', autocomplete: 'new-password' }),
    field({ id: 'confirm-new-password', label: 'Confirm Password', type: 'password', placeholder: '••••••••', autocomplete: 'new-password' }),
    h('div', { className: 'mt-2 flex gap-2' }, [submit, cancel]),
  ]);
  card.addEventListener('click', (event) => event.stopPropagation());
  card.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    submit.click();
  });
  cancel.addEventListener('click', () => layer.classList.add('hidden'));
  submit.addEventListener('click', async () => {
    clearError(error);
    const password = dom.byId('new-password').value;
    if (password.length < MIN_PASSWORD_LENGTH) {
      showError(error, 'Minimum 6 characters required');
      return;
    }
    if (password !== dom.byId('confirm-new-password').value) {
      showError(error, 'Passwords do not match');
      return;
    }
    try {
      const { error: failure } = await authClient.auth.updateUser({ password });
      if (failure) {
        showError(error, failure.message);
        return;
      }
    } catch (failure) {
      showError(error, failure?.message || String(failure));
      return;
    }
    layer.classList.add('hidden');
    setSaveStatus('Security credentials updated.');
  });
  layer.replaceChildren(card);
  layer.classList.remove('hidden');
}
