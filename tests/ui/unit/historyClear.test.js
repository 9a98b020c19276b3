// The clear dialog shares `modal-container` with the change-password dialog, and a clear may end
// long after its dialog was left: these cases hold each clear's end until the test lets it go.
vi.mock('../../../ui/src/main/cloudSync.js', async (original) => ({
  ...(await original()),
  clearCloudHistory: vi.fn(),
  syncHistory: vi.fn(),
}));

const cloud = await import('../../../ui/src/main/cloudSync.js');
const { showClearHistoryModal } = await import('../../../ui/src/main/historyPage.js');
const { showChangePasswordModal } = await import('../../../ui/src/main/profileMenu.js');

const layer = () => document.getElementById('modal-container');
const layerShown = () => !layer().classList.contains('hidden');
const status = () => document.getElementById('save-status').textContent;
const notice = () => (document.getElementById('history-notice').classList.contains('hidden') ? null : document.getElementById('history-notice-text').textContent);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

// Each clear's cloud delete answers only when the test resolves it, in the order the clears began.
let cloudAnswers;

beforeEach(() => {
  document.body.innerHTML = `
    <div id="modal-container" class="hidden"></div>
    <p id="save-status"></p>
    <div id="history-notice" class="hidden"><p id="history-notice-text"></p></div>
    <div id="history-list"></div><div id="history-empty" class="hidden"></div>`;
  window.__VUSK_SHELL__ = { invoke: async (name) => (name === 'history_list' ? [] : null) };
  cloudAnswers = [];
  cloud.clearCloudHistory.mockImplementation(() => {
    const answer = deferred();
    cloudAnswers.push(answer);
    return answer.promise;
  });
});

async function beginClear() {
  showClearHistoryModal();
  document.getElementById('confirm-delete').click();
  await settle();
}

test('a clear that ends after the user cancelled and opened the password dialog leaves that dialog open', async () => {
  await beginClear();
  document.getElementById('cancel-delete').click();
  showChangePasswordModal();
  cloudAnswers[0].resolve(cloud.CLOUD_DELETE_UNCONFIRMED);
  await settle();
  expect(layerShown()).toBe(true);
  expect(document.getElementById('submit-password')).not.toBeNull();
  // It was the last clear begun, so it still tells how it ended.
  expect(status()).toBe('Workspace Purged.');
  expect(notice()).toBe('Local history purged. Cloud copy could not be confirmed deleted.');
});

test('a clear that ends after a newer one began neither hides the newer dialog nor speaks; the newer one does', async () => {
  await beginClear();
  document.getElementById('cancel-delete').click();
  await beginClear();
  expect(cloudAnswers).toHaveLength(2);

  cloudAnswers[0].resolve(cloud.CLOUD_DELETE_FAILED);
  await settle();
  expect(layerShown()).toBe(true);
  expect(document.getElementById('confirm-delete').textContent).toBe('Wiping Data...');
  expect(status()).toBe('');
  expect(notice()).toBeNull();

  cloudAnswers[1].resolve(cloud.CLOUD_DELETED);
  await settle();
  expect(layerShown()).toBe(false);
  expect(status()).toBe('Workspace Purged.');
  expect(notice()).toBeNull();
});

test('the newer clear ending first is not overruled by the older one ending after it', async () => {
  await beginClear();
  document.getElementById('cancel-delete').click();
  await beginClear();
  cloudAnswers[1].resolve(cloud.CLOUD_DELETED);
  await settle();
  expect(layerShown()).toBe(false);
  showChangePasswordModal();

  cloudAnswers[0].resolve(cloud.CLOUD_DELETE_FAILED);
  await settle();
  expect(layerShown()).toBe(true);
  expect(notice()).toBeNull();
});

test('a clear still in its open dialog closes it as before', async () => {
  await beginClear();
  cloudAnswers[0].resolve(cloud.CLOUD_DELETED);
  await settle();
  expect(layerShown()).toBe(false);
  expect(status()).toBe('Workspace Purged.');
});
