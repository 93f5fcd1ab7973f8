// The profile panel under the sidebar's profile button.

import { useCreditStore } from '../stores/creditStore';
import { formatCredits } from '../credits/creditRules';
import { useFrameStore } from './frameStore';
import { openAccountWindow, openCredit } from './openings';

export function ProfilePanel() {
  const balance = useCreditStore((state) => state.account?.balance ?? null);
  const close = () => useFrameStore.getState().setProfilePanelOpen(false);

  return (
    <div className="profile-panel" role="dialog" aria-label="账户">
      <div className="profile-panel-balance">
        <strong>{balance === null ? '--' : formatCredits(balance)}</strong>
        <span>积分</span>
      </div>
      <div className="profile-panel-footer">
        <button type="button" onClick={() => (close(), void openAccountWindow())}>
          账号设置
        </button>
        <button type="button" onClick={() => (close(), void openCredit('logs'))}>
          积分明细
        </button>
        <button type="button" onClick={() => (close(), void openCredit('rules'))}>
          积分规则
        </button>
      </div>
    </div>
  );
}
