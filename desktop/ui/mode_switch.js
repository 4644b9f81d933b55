// The ways back to the choice between the spreadsheet and a vault, offered on several screens:
// starting over without the vault, and using Ashvelins differently.
import { call, errorText } from './calls.js';
import { confirmBox, toast } from './dialogs.js';
import { refreshHome, selectLogin } from './state.js';

export async function startOver() {
  const sure = await confirmBox('Start over without your old vault?', [
    'Ashvelins sets your current vault aside and goes back to the start screen.',
    'The old vault file stays in the Ashvelins folder under a new name. You can open it later with “Restore a vault from a backup file”.',
  ], 'Set it aside and start over', true);
  if (!sure) return;
  try {
    const kept = await call('vault_set_aside');
    selectLogin(null);
    await refreshHome();
    toast(kept ? `Your old vault was kept as “${kept}”.` : 'Ready to start over.');
  } catch (failure) {
    toast(errorText(failure));
  }
}

export async function useDifferently() {
  const sure = await confirmBox('Use Ashvelins differently?', [
    'You’ll go back to the start screen to choose your spreadsheet or a vault.',
    'Nothing is deleted: your spreadsheet isn’t touched, and an existing vault stays on this computer.',
  ], 'Go to start screen', false);
  if (!sure) return;
  try {
    await call('reset_mode');
  } catch {
    return;
  }
  selectLogin(null);
  try {
    await refreshHome();
  } catch {
    // The screen stays as it was; the next event or focus redraws it.
  }
}
