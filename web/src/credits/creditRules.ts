// Display rules of credits: numbers, log entries, the tier meter, the tier
// table and the billing period. The cloud computes prices and balances; these
// only derive what the views show.

import type { KaraokePricing, PricingTier } from '../cloud/types';

/** A credit number: as it is when whole, else with one decimal. */
export function formatCredits(value: number): string {
  if (!Number.isFinite(value)) return '0';
  return Number.isInteger(value) ? String(value) : value.toFixed(1);
}

/** A log amount: a top-up gets a leading "+". */
export function formatLogAmount(amount: number): string {
  return amount > 0 ? `+${formatCredits(amount)}` : formatCredits(amount);
}

const REASON_LABELS: Record<string, string> = {
  redeem_code: '兑换码充值',
  karaoke_generation_success: 'K歌生成扣费',
  admin_adjust: '后台调整',
  image_generation_success: '生图扣费',
  image_edit_success: '图生图扣费',
};

/** The label of a log entry's reason; an unknown reason is shown as it is. */
export function reasonLabel(reason: string): string {
  return Object.prototype.hasOwnProperty.call(REASON_LABELS, reason) ? REASON_LABELS[reason]! : reason;
}

/** A log time in the Chinese locale: two-digit month, day, hour and minute. */
export function formatLogTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  return date.toLocaleString('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hour12: false });
}

const round1 = (value: number) => Math.round(value * 10) / 10;

/** The pricing fields the views read, with the defaults for an unknown pricing. */
export interface PricingView {
  billingMonth: string;
  paidConsumption: number;
  baseUnitPrice: number;
  monthlyCap: number;
  unitPrice: number;
  currentDiscountLabel: string;
  tiers: PricingTier[];
  nextTier: KaraokePricing['nextTier'];
}

export function pricingView(pricing: KaraokePricing | null | undefined): PricingView {
  const num = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
  const base = num(pricing?.baseUnitPrice, 25);
  return {
    billingMonth: pricing?.billingMonth ?? '',
    paidConsumption: num(pricing?.paidConsumption, 0),
    baseUnitPrice: base,
    monthlyCap: num(pricing?.monthlyCap, 5000),
    unitPrice: num(pricing?.unitPrice, base),
    currentDiscountLabel: pricing?.currentDiscountLabel || '原价',
    tiers: Array.isArray(pricing?.tiers) ? pricing!.tiers : [],
    nextTier: pricing?.nextTier ?? null,
  };
}

export const sortedTiers = (tiers: readonly PricingTier[]) => [...tiers].sort((a, b) => a.threshold - b.threshold);

export interface TierMeter {
  start: number;
  end: number;
  /** Width of the bar's inside, 0 to 100. */
  fillPercent: number;
  leftLabel: string;
  rightLabel: string;
}

/** The sidebar's tier meter: the stretch of consumption from the tier in force to the next one. */
export function tierMeter(pricing: PricingView, discountLabel: string): TierMeter {
  const tiers = sortedTiers(pricing.tiers);
  const paid = pricing.paidConsumption;
  const cap = pricing.monthlyCap;
  const at = tiers.findIndex((tier) => tier.discountLabel === discountLabel);
  const start = at > 0 ? tiers[at - 1]!.threshold : 0;
  const end = at >= 0 ? (tiers[at + 1]?.threshold ?? cap) : (tiers[0]?.threshold ?? cap);
  const span = Math.max(end - start, 1);
  const fill = at >= 0 ? Math.min(((paid - start) / span) * 100, 100) : paid >= end ? 100 : Math.min((paid / span) * 100, 100);
  return {
    start,
    end,
    fillPercent: Math.max(0, fill),
    leftLabel: discountLabel,
    rightLabel: pricing.nextTier?.discountLabel ?? '封顶',
  };
}

/** Paid consumption against the monthly cap, 0 to 100 (0 when the cap is 0). */
export function capPercent(paid: number, cap: number): number {
  if (cap <= 0) return 0;
  return Math.max(0, Math.min((paid / cap) * 100, 100));
}

export type TierStatus = 'reached' | 'current' | 'locked';

export interface TierRow {
  start: number;
  end: number | null;
  unitPrice: number;
  label: string;
  rangeLabel: string;
  status: TierStatus;
  /** Consumption still to go for a locked row, else 0. */
  remaining: number;
}

/** The rules tab's tier table: the base price from 0, then every tier by threshold. */
export function tierRows(pricing: PricingView): TierRow[] {
  const base = [{ start: 0, unitPrice: pricing.baseUnitPrice, label: '原价' }];
  const rows = base.concat(
    sortedTiers(pricing.tiers).map((tier) => ({ start: tier.threshold, unitPrice: tier.unitPrice, label: tier.discountLabel })),
  );
  const paid = pricing.paidConsumption;
  let current = 0;
  rows.forEach((row, index) => {
    if (row.start <= paid) current = index;
  });
  return rows.map((row, index) => {
    const end = rows[index + 1]?.start ?? null;
    const last = index === rows.length - 1;
    let rangeLabel: string;
    if (row.start === 0) rangeLabel = last ? '从 0 起' : `本月消耗未满 ${formatCredits(end!)}`;
    else rangeLabel = last ? `本月消耗满 ${formatCredits(row.start)} 起` : `本月消耗满 ${formatCredits(row.start)}，未满 ${formatCredits(end!)}`;
    const status: TierStatus = index < current ? 'reached' : index === current ? 'current' : 'locked';
    return { ...row, end, rangeLabel, status, remaining: status === 'locked' ? round1(row.start - paid) : 0 };
  });
}

export interface BillingPeriod {
  year: number;
  month: number;
  label: string;
  reset: { year: number; month: number; day: number };
  resetLabel: string;
}

/** The billing period of a "YYYY-MM" text, or null. */
export function billingPeriod(text: string | null | undefined): BillingPeriod | null {
  const match = /^(\d{4})-(\d{2})$/.exec((text ?? '').trim());
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  if (month < 1 || month > 12) return null;
  const reset = month === 12 ? { year: year + 1, month: 1, day: 1 } : { year, month: month + 1, day: 1 };
  return {
    year,
    month,
    label: `${year}年${month}月`,
    reset,
    resetLabel: `${reset.year}年${reset.month}月${reset.day}日`,
  };
}

/** Whole days from today's local midnight to the reset date, at least 0. */
export function daysUntilReset(period: BillingPeriod, today: Date = new Date()): number {
  const midnight = new Date(today.getFullYear(), today.getMonth(), today.getDate()).getTime();
  const reset = new Date(period.reset.year, period.reset.month - 1, period.reset.day).getTime();
  return Math.max(0, Math.round((reset - midnight) / 86_400_000));
}

export function resetSuffix(days: number): string {
  if (days === 0) return ' (今天重置)';
  if (days === 1) return ' (明天重置)';
  return ` (剩余 ${days} 天)`;
}

/** The goal block of the rules tab. */
export function rulesGoal(pricing: PricingView): { title: string; detail: string } {
  const { paidConsumption: paid, monthlyCap: cap, nextTier, unitPrice } = pricing;
  if (cap > 0 && paid >= cap) {
    return { title: '本月已达生成上限', detail: `本月付费生成已满 ${formatCredits(cap)} 积分，暂不可继续付费生成。` };
  }
  if (nextTier) {
    return {
      title: `再消耗 ${formatCredits(nextTier.remainingPaidConsumption)} 积分`,
      detail: `即可解锁 ${nextTier.discountLabel}（${formatCredits(nextTier.unitPrice)} 积分/首）`,
    };
  }
  return { title: '已享最高折扣', detail: `后续生成仍按 ${formatCredits(unitPrice)} 积分/首计费 （免费重生成不计消耗）` };
}

export interface MeterMark {
  percent: number;
  text: string;
  align: 'start' | 'center' | 'end';
}

export const markAlign = (percent: number): MeterMark['align'] => (percent <= 0 ? 'start' : percent >= 100 ? 'end' : 'center');

/** The rules tab's meter: its ticks (tiers strictly inside the cap) and its labels. */
export function rulesMeter(rows: readonly TierRow[], pricing: PricingView) {
  const cap = pricing.monthlyCap;
  const inside = rows.filter((row) => row.start > 0 && row.start < cap);
  const ticks = inside.map((row) => ({
    percent: (row.start / cap) * 100,
    passed: pricing.paidConsumption >= row.start,
    title: `${formatCredits(row.start)} 起 ${row.label}`,
  }));
  const labels: MeterMark[] = [
    { percent: 0, text: '0', align: 'start' },
    ...ticks.map((tick, index) => ({ percent: tick.percent, text: formatCredits(inside[index]!.start), align: markAlign(tick.percent) })),
    { percent: 100, text: formatCredits(cap), align: 'end' },
  ];
  return { fillPercent: capPercent(pricing.paidConsumption, cap), ticks, labels };
}

/** The first usage note of the rules tab. */
export function periodNote(period: BillingPeriod | null): string {
  const head = '折扣仅根据本月 K 歌付费生成累计，充值余额本身不直接决定折扣档位。';
  return period
    ? `${head} 当前统计周期为 ${period.label}，${period.resetLabel} 起重新从原价开始累计。`
    : `${head} 每月 1 日自然月切换时重置梯度。`;
}
