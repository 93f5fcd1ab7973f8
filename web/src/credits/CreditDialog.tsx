// The credit dialog: the balance and three tabs (log, redeem, pricing rules).
// Its host (the credit window, or the main window in browser preview mode)
// supplies the data and the actions.

import { ClipboardPaste, Coins, Gift, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { readClipboardText } from '../bridge/bridge';
import type { CreditAccount, CreditLogEntry } from '../cloud/types';
import type { CreditTab } from '../frame/frameStore';
import { DialogHeader } from '../views/WindowTitleBar';
import {
  billingPeriod,
  daysUntilReset,
  formatCredits,
  formatLogAmount,
  formatLogTime,
  periodNote,
  pricingView,
  reasonLabel,
  resetSuffix,
  rulesGoal,
  rulesMeter,
  tierRows,
} from './creditRules';

export const CREDIT_TABS: readonly { id: CreditTab; label: string }[] = [
  { id: 'logs', label: '流水' },
  { id: 'redeem', label: '兑换码' },
  { id: 'rules', label: '规则' },
];

export interface CreditDialogProps {
  open: boolean;
  tab: CreditTab;
  account: CreditAccount | null;
  logs: CreditLogEntry[];
  loading: boolean;
  redeeming: boolean;
  error: string;
  onTabChange(tab: CreditTab): void;
  onClose(): void;
  onRefresh(): void;
  /** Resolves when the code was redeemed; rejects (the store shows why) when not. */
  onRedeem(code: string): Promise<void>;
  onNotice(text: string): void;
}

function LogsPanel({ logs, loading, onRefresh }: Pick<CreditDialogProps, 'logs' | 'loading' | 'onRefresh'>) {
  return (
    <div className="credit-panel">
      <div className="credit-panel-toolbar">
        <span className="credit-toolbar-title">最近流水</span>
        <button type="button" title="刷新" aria-label="刷新" disabled={loading} onClick={onRefresh}>
          <RefreshCw size={15} className={loading ? 'spin' : undefined} aria-hidden="true" />
        </button>
      </div>
      {logs.length === 0 ? (
        <p className="credit-empty">暂无积分流水</p>
      ) : (
        <ul className="credit-log-list">
          {logs.map((entry) => (
            <li key={entry.id} className="credit-log-item">
              <div className="credit-log-info">
                <span className="credit-log-reason">{reasonLabel(entry.reason)}</span>
                <span className="credit-log-date">{formatLogTime(entry.createdAt)}</span>
              </div>
              <span className={entry.amount >= 0 ? 'credit-log-amount positive' : 'credit-log-amount negative'}>
                {formatLogAmount(entry.amount)}
              </span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

interface RedeemFieldState {
  code: string;
  setCode(code: string): void;
  pasteError: string;
  setPasteError(text: string): void;
}

function RedeemPanel({
  redeeming,
  onRedeem,
  onNotice,
  code,
  setCode,
  pasteError,
  setPasteError,
}: Pick<CreditDialogProps, 'redeeming' | 'onRedeem' | 'onNotice'> & RedeemFieldState) {
  const input = useRef<HTMLInputElement>(null);

  const paste = async () => {
    let text: string;
    try {
      text = (await readClipboardText()) ?? '';
    } catch {
      const message = '无法读取剪贴板，请手动输入或使用 Ctrl+V';
      setPasteError(message);
      onNotice(message);
      return;
    }
    const pasted = text.trim();
    if (!pasted) {
      const message = '剪贴板为空，请先复制兑换码';
      setPasteError(message);
      onNotice(message);
      return;
    }
    setCode(pasted);
    setPasteError('');
    requestAnimationFrame(() => {
      const element = input.current;
      if (!element) return;
      element.focus();
      element.setSelectionRange(element.value.length, element.value.length);
    });
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (redeeming || !code.trim()) return;
    try {
      await onRedeem(code.trim());
      setCode('');
    } catch {
      // the store's error line says why; the code stays
    }
  };

  return (
    <div className="credit-panel credit-redeem">
      <div className="redeem-hero">
        <span className="redeem-hero-icon" aria-hidden="true">
          <Gift size={22} />
        </span>
        <p>输入兑换码，积分将即时充值到账户</p>
      </div>
      <form className="redeem-form" onSubmit={submit}>
        <div className="redeem-form-group">
          <label className="redeem-label" htmlFor="credit-redeem-code">
            兑换码
          </label>
          <div className="redeem-input-wrap">
            <input
              id="credit-redeem-code"
              ref={input}
              value={code}
              placeholder="输入或粘贴兑换码"
              autoComplete="off"
              spellCheck={false}
              onChange={(event) => setCode(event.target.value)}
            />
            <button type="button" className="redeem-paste-btn" title="从剪贴板粘贴" disabled={redeeming} onClick={() => void paste()}>
              <ClipboardPaste size={14} aria-hidden="true" />
              粘贴
            </button>
          </div>
          {pasteError ? (
            <p className="redeem-paste-error" role="alert">
              {pasteError}
            </p>
          ) : null}
        </div>
        <button type="submit" className="redeem-submit-btn" disabled={redeeming || !code.trim()}>
          {redeeming ? '兑换中...' : '立即兑换'}
        </button>
      </form>
    </div>
  );
}

function RulesPanel({ account }: { account: CreditAccount | null }) {
  const pricing = pricingView(account?.karaoke);
  const rows = tierRows(pricing);
  const goal = rulesGoal(pricing);
  const period = billingPeriod(pricing.billingMonth);
  const meter = rulesMeter(rows, pricing);
  const statusText = (row: (typeof rows)[number]) =>
    row.status === 'current' ? '当前生效' : row.status === 'reached' ? '已解锁' : `还差 ${formatCredits(row.remaining)} 积分`;

  return (
    <div className="credit-panel credit-rules">
      <section className="credit-rule-hero">
        <div className="credit-rule-hero-main">
          <span>当前计费</span>
          <strong>
            {formatCredits(pricing.unitPrice)}
            <small> 积分/首</small>
          </strong>
        </div>
        <span className="credit-rule-hero-badge">{pricing.currentDiscountLabel}</span>
      </section>
      <section className="credit-rule-goal">
        <strong>{goal.title}</strong>
        <span>{goal.detail}</span>
      </section>
      <section className="credit-rule-progress">
        <div className="credit-rule-progress-head">
          <span>
            本月付费消耗{period ? ` (${period.label})` : ''}
          </span>
          <span>
            {formatCredits(pricing.paidConsumption)} / {formatCredits(pricing.monthlyCap)}
          </span>
        </div>
        <div className="credit-rule-meter-wrap">
          <div className="credit-rule-meter">
            <div className="credit-rule-meter-fill" style={{ width: `${meter.fillPercent}%` }} />
            {meter.ticks.map((tick) => (
              <span
                key={tick.percent}
                className={tick.passed ? 'credit-rule-meter-tick is-passed' : 'credit-rule-meter-tick'}
                style={{ left: `${tick.percent}%` }}
                title={tick.title}
              />
            ))}
          </div>
          <div className="credit-rule-meter-labels">
            {meter.labels.map((label) => (
              <span
                key={`${label.percent}-${label.text}`}
                className={`credit-rule-meter-label is-${label.align}`}
                style={{ left: `${label.percent}%` }}
              >
                {label.text}
              </span>
            ))}
          </div>
        </div>
        {period ? (
          <p className="credit-rule-reset">
            周期重置日期 {period.resetLabel}
            {resetSuffix(daysUntilReset(period))}
          </p>
        ) : null}
      </section>
      <section className="credit-rule-steps">
        <h3 className="credit-rule-steps-title">折扣梯度</h3>
        <div className="credit-tiers-table" role="table">
          <div className="credit-tiers-header" role="row">
            <span role="columnheader">梯度</span>
            <span role="columnheader">计费单价</span>
            <span role="columnheader">门槛</span>
            <span role="columnheader">状态</span>
          </div>
          {rows.map((row) => (
            <div key={row.start} className={`credit-tiers-row is-${row.status}`} role="row">
              <span className="credit-tier-name" role="cell">
                {row.label}
              </span>
              <span className="credit-tier-price" role="cell">
                {formatCredits(row.unitPrice)} 积分/首
              </span>
              <span className="credit-tier-range" role="cell">
                {row.rangeLabel}
              </span>
              <span className="credit-tier-status" role="cell">
                {statusText(row)}
              </span>
            </div>
          ))}
        </div>
      </section>
      <section className="credit-rule-notes">
        <h3 className="credit-notes-title">使用说明</h3>
        <ul>
          <li>{periodNote(period)}</li>
          <li>同账号、同歌曲、同音色指纹可免费重复生成。</li>
          <li>免费重生成不计入热度，也不计入本月消耗与月上限。</li>
        </ul>
      </section>
    </div>
  );
}

export function CreditDialog(props: CreditDialogProps) {
  const { open, tab, account, error, onTabChange, onClose } = props;
  // the redeem field lives while the dialog is open, whatever tab is shown
  const [code, setCode] = useState('');
  const [pasteError, setPasteError] = useState('');
  useEffect(() => {
    if (open) return;
    setCode('');
    setPasteError('');
  }, [open]);
  if (!open) return null;
  return (
    <div className="credit-dialog">
      <DialogHeader icon={Coins} title="积分账户" onClose={onClose} />
      <div className="credit-balance-banner">
        <span className="credit-balance-banner-label">当前积分</span>
        <span className="credit-balance-banner-value">{account ? formatCredits(account.balance) : '—'}</span>
        <span className="credit-balance-banner-unit">积分</span>
      </div>
      <div className="credit-tabs" role="tablist">
        {CREDIT_TABS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="tab"
            aria-selected={entry.id === tab}
            className={entry.id === tab ? 'is-active' : undefined}
            onClick={() => onTabChange(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      {error ? (
        <p className="credit-error" role="alert">
          {error}
        </p>
      ) : null}
      <div className="credit-dialog-body">
        {tab === 'logs' ? <LogsPanel logs={props.logs} loading={props.loading} onRefresh={props.onRefresh} /> : null}
        {tab === 'redeem' ? (
          <RedeemPanel
            redeeming={props.redeeming}
            onRedeem={props.onRedeem}
            onNotice={props.onNotice}
            code={code}
            setCode={setCode}
            pasteError={pasteError}
            setPasteError={setPasteError}
          />
        ) : null}
        {tab === 'rules' ? <RulesPanel account={account} /> : null}
      </div>
    </div>
  );
}
