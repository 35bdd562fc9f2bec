// A portal written against the client package's declarations: typed calls, properties,
// events and failures, and a page that still says something useful when QuorApp is missing.
import { QuorAppCtrl, QuorAppError, type Failure, type FailureCode } from 'quorapp-client';

const status = document.getElementById('status') as HTMLElement;
const port = Number(new URLSearchParams(location.search).get('port') ?? '28199');

function show(text: string, code: string): void {
  status.textContent = text;
  status.dataset.code = code;
}

function explain(failure: Failure): string {
  const advice: Partial<Record<FailureCode, string>> = {
    'wrong-pin': 'The PIN was wrong; try again.',
    'pin-locked': 'Your PIN is locked; ask your administrator to unblock the card.',
    cancelled: 'You cancelled.',
    'no-such-certificate': 'No such certificate.',
  };
  return advice[failure.code] ?? failure.message;
}

async function main(): Promise<void> {
  let ctrl: QuorAppCtrl;
  try {
    ctrl = await QuorAppCtrl.connect({
      port,
      onPrompt: ({ kind, open }) => {
        if (kind === 'approval') show(open ? 'Waiting for your approval…' : 'Connecting…', 'approval');
      },
    });
  } catch (e) {
    if (e instanceof QuorAppError && e.code === 'agent-unreachable') {
      show('QuorApp is not running on this computer: install or start QuorApp, then reload this page.', e.code);
    } else if (e instanceof QuorAppError && e.code === 'origin-refused') {
      show('QuorApp does not serve this site.', e.code);
    } else {
      show(`QuorApp could not be used: ${(e as Error).message}`, 'other');
    }
    return;
  }
  ctrl.addEventListener('prompt', (event) => {
    if (event.detail.open) show(event.detail.kind === 'pin' ? 'Waiting for your PIN…' : 'Waiting for you…', event.detail.kind);
  });
  ctrl.addEventListener('WorkDone', () => show('Batch done.', 'done'));
  const method: string = await ctrl.get('SignMethod');
  const flag: number = await ctrl.get('CertIdFlag');
  const list: string = await ctrl.GetUserList();
  const signature: string = await ctrl.SignedData('no such certificate', 'text');
  const failure: Failure | null = signature === '' ? await ctrl.lastFailure() : null;
  show(failure ? explain(failure) : `${list.split('&&&').length - 1} certificates, ${method}, ${flag}`, 'connected');
}

main();
