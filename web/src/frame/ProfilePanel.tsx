// The profile panel under the sidebar's profile button: balance, this month's
// pricing standing, the tier meter, a redeem form and the account links.
// It closes (and forgets the redeem field) on a press outside, Escape and
// when the window loses the focus (SidebarProfile).

import { ClipboardPaste } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { readClipboardText } from '../bridge/bridge';
import { capPercent, formatCredits, pricingView, tierMeter } from '../credits/creditRules';
import { REDEEM_DONE_NOTICE, redeemOnce } from '../credits/CreditWindow';
import { messageOf } from '../stores/failure';
import { useCreditStore } from '../stores/creditStore';
import { showNotice, useFrameStore } from './frameStore';
import { openAccountWindow, openCredit } from './openings';

function RedeemForm() {
  const redeeming = useCreditStore((state) => state.redeeming || state.redeemingElsewhere);
  const [code, setCode] = useState('');
  const [error, setError] = useState('');

  const paste = async () => {
    try {
      const text = ((await readClipboardText()) ?? '').trim();
      if (!text) {
        setError('剪贴板为空');
        return;
      }
      setCode(text);
      setError('');
    } catch {
      setError('无法读取剪贴板');
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const trimmed = code.trim();
    if (redeeming || !trimmed) return;
    setError('');
    try {
      await redeemOnce(trimmed);
      showNotice(REDEEM_DONE_NOTICE);
      setCode('');
    } catch (failure) {
      setError(messageOf(failure) || '兑换失败');
    }
  };

  return (
    <form className="profile-panel-redeem" onSubmit={submit}>
      <label className="profile-panel-redeem-label" htmlFor="profile-redeem-code">
        兑换码
      </label>
      <div className="profile-panel-redeem-row">
        <input
          id="profile-redeem-code"
          value={code}
          placeholder="输入兑换码"
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => {
            setCode(event.target.value);
            setError('');
          }}
        />
        <button type="button" title="粘贴" aria-label="粘贴" disabled={redeeming} onClick={() => void paste()}>
          <ClipboardPaste size={14} aria-hidden="true" />
        </button>
      </div>
      {error ? (
        <p className="profile-panel-redeem-error" role="alert">
          {error}
        </p>
      ) : null}
      <button type="submit" className="profile-panel-redeem-submit" disabled={redeeming || !code.trim()}>
        {redeeming ? '兑换中...' : '立即兑换'}
      </button>
    </form>
  );
}

export function ProfilePanel() {
  const account = useCreditStore((state) => state.account);
  const pricing = account?.karaoke ? pricingView(account.karaoke) : null;
  const view = pricingView(account?.karaoke);
  const discount = view.currentDiscountLabel;
  const meter = pricing ? tierMeter(pricing, discount) : null;
  const close = () => useFrameStore.getState().setProfilePanelOpen(false);
  const go = (action: () => void) => () => {
    close();
    action();
  };

  return (
    <div className="profile-panel" role="dialog" aria-label="积分与账户">
      <div className="profile-panel-balance">
        <strong>{account ? formatCredits(account.balance) : '--'}</strong>
        <span>积分</span>
      </div>
      <div className="profile-panel-stats">
        <div>
          <strong>{formatCredits(view.unitPrice)}</strong>
          <span>积分/首</span>
        </div>
        <div>
          <strong>{formatCredits(view.paidConsumption)}</strong>
          <span>本月消耗</span>
        </div>
        <div>
          <strong>{discount}</strong>
          <span>当前折扣</span>
        </div>
      </div>
      <div className="profile-panel-tier">
        <div className="profile-panel-tier-head">
          <span>折扣梯度</span>
          <span>
            {view.nextTier
              ? `再消耗 ${formatCredits(view.nextTier.remainingPaidConsumption)} 解锁 ${view.nextTier.discountLabel}`
              : '已享最高折扣'}
          </span>
        </div>
        {meter ? (
          <div className="profile-panel-tier-meter">
            <span className="profile-panel-tier-label">{meter.leftLabel}</span>
            <div className="profile-panel-tier-track">
              <span style={{ width: `${meter.fillPercent}%` }} />
            </div>
            <span className="profile-panel-tier-label">{meter.rightLabel}</span>
          </div>
        ) : null}
        <div className="profile-panel-tier-cap">
          <span>月上限</span>
          <span>
            {formatCredits(view.paidConsumption)} / {formatCredits(view.monthlyCap)}
          </span>
        </div>
        <div className="profile-panel-tier-overall">
          <span style={{ width: `${capPercent(view.paidConsumption, view.monthlyCap)}%` }} />
        </div>
      </div>
      <RedeemForm />
      <div className="profile-panel-footer">
        <button type="button" onClick={go(() => void openAccountWindow())}>
          账号设置
        </button>
        <button type="button" onClick={go(() => void openCredit('logs'))}>
          积分明细
        </button>
        <button type="button" onClick={go(() => void openCredit('rules'))}>
          积分规则
        </button>
      </div>
    </div>
  );
}
