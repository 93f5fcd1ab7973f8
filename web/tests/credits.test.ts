// Credit display rules: numbers and log entries, the sidebar's tier meter,
// the rules tab's tier table, goal and meter, and the billing period.

import { describe, expect, it } from 'vitest';
import type { KaraokePricing } from '../src/cloud/types';
import {
  billingPeriod,
  capPercent,
  daysUntilReset,
  formatCredits,
  formatLogAmount,
  periodNote,
  pricingView,
  reasonLabel,
  resetSuffix,
  rulesGoal,
  rulesMeter,
  tierMeter,
  tierRows,
} from '../src/credits/creditRules';

const TIERS = [
  { threshold: 500, unitPrice: 17.5, discountLabel: '7折' },
  { threshold: 200, unitPrice: 20, discountLabel: '8折' },
];

function pricing(paid: number, label: string, extra: Partial<KaraokePricing> = {}) {
  const next = [...TIERS].sort((a, b) => a.threshold - b.threshold).find((tier) => tier.threshold > paid) ?? null;
  return pricingView({
    billingMonth: '2024-12',
    paidConsumption: paid,
    baseUnitPrice: 25,
    monthlyCap: 5000,
    unitPrice: label === '8折' ? 20 : label === '7折' ? 17.5 : 25,
    currentDiscountRate: 1,
    currentDiscountLabel: label,
    tiers: TIERS,
    nextTier: next ? { ...next, remainingPaidConsumption: next.threshold - paid } : null,
    ...extra,
  });
}

describe('numbers and log entries', () => {
  it.each([
    [359.5, '359.5'],
    [360, '360'],
    [0.25, '0.3'],
    [-16, '-16'],
  ])('credits %d read %s', (value, text) => expect(formatCredits(value)).toBe(text));

  it.each([
    [-16, '-16'],
    [100, '+100'],
    [0, '0'],
    [2.5, '+2.5'],
  ])('log amount %d reads %s', (value, text) => expect(formatLogAmount(value)).toBe(text));

  it.each([
    ['redeem_code', '兑换码充值'],
    ['karaoke_generation_success', 'K歌生成扣费'],
    ['admin_adjust', '后台调整'],
    ['image_generation_success', '生图扣费'],
    ['image_edit_success', '图生图扣费'],
    ['refund_special', 'refund_special'],
    ['toString', 'toString'],
  ])('reason %s reads %s', (reason, label) => expect(reasonLabel(reason)).toBe(label));

  it('an unknown pricing gets the defaults', () => {
    expect(pricingView(null)).toMatchObject({
      paidConsumption: 0,
      monthlyCap: 5000,
      baseUnitPrice: 25,
      unitPrice: 25,
      nextTier: null,
      currentDiscountLabel: '原价',
      billingMonth: '',
    });
  });
});

describe('the sidebar tier meter', () => {
  it.each([
    ['300 in "8折" runs from 0 to 500, 60% full', pricing(300, '8折'), { start: 0, end: 500, fillPercent: 60, rightLabel: '7折' }],
    ['0 at "原价" runs to the first threshold, empty', pricing(0, '原价'), { start: 0, end: 200, fillPercent: 0, rightLabel: '8折' }],
    ['600 in "7折" runs from 200 to the cap', pricing(600, '7折'), { start: 200, end: 5000, fillPercent: (400 / 4800) * 100, rightLabel: '封顶' }],
    ['"原价" past the first threshold is full', pricing(250, '原价', { nextTier: null }), { start: 0, end: 200, fillPercent: 100, rightLabel: '封顶' }],
    ['a label of no tier with no tiers spans the cap', pricingView({ ...pricing(2500, '原价'), tiers: [], nextTier: null } as unknown as KaraokePricing), { start: 0, end: 5000, fillPercent: 50 }],
  ])('%s', (_name, view, expected) => {
    expect(tierMeter(view, view.currentDiscountLabel)).toMatchObject(expected);
  });

  it.each([
    [0, 0, 0],
    [2500, 5000, 50],
    [6000, 5000, 100],
    [10, 0, 0],
  ])('paid %d of a cap of %d fills %d%%', (paid, cap, percent) => expect(capPercent(paid, cap)).toBe(percent));
});

describe('the rules tab', () => {
  it('300 paid: "原价" reached, "8折" current, "7折" locked with 200 to go', () => {
    const rows = tierRows(pricing(300, '8折'));
    expect(rows.map((row) => [row.label, row.status, row.remaining, row.rangeLabel])).toEqual([
      ['原价', 'reached', 0, '本月消耗未满 200'],
      ['8折', 'current', 0, '本月消耗满 200，未满 500'],
      ['7折', 'locked', 200, '本月消耗满 500 起'],
    ]);
  });

  it('0 paid: the first row reads "本月消耗未满 200" and is current; without tiers it reads "从 0 起"', () => {
    expect(tierRows(pricing(0, '原价'))[0]).toMatchObject({ status: 'current', rangeLabel: '本月消耗未满 200' });
    expect(tierRows(pricingView(null))).toEqual([
      expect.objectContaining({ label: '原价', rangeLabel: '从 0 起', status: 'current', unitPrice: 25 }),
    ]);
  });

  it.each([
    ['the cap reached', pricing(5000, '7折', { nextTier: null }), '本月已达生成上限', '本月付费生成已满 5000 积分，暂不可继续付费生成。'],
    ['a next tier', pricing(150.5, '原价'), '再消耗 49.5 积分', '即可解锁 8折（20 积分/首）'],
    ['the top tier', pricing(800, '7折', { nextTier: null }), '已享最高折扣', '后续生成仍按 17.5 积分/首计费 （免费重生成不计消耗）'],
  ])('goal with %s', (_name, view, title, detail) => {
    expect(rulesGoal(view)).toEqual({ title, detail });
  });

  it('the meter ticks the tiers inside the cap, marks the passed ones and labels 0, each tier and the cap', () => {
    const view = pricing(300, '8折');
    const meter = rulesMeter(tierRows(view), view);
    expect(meter.fillPercent).toBe(6);
    expect(meter.ticks).toEqual([
      { percent: 4, passed: true, title: '200 起 8折' },
      { percent: 10, passed: false, title: '500 起 7折' },
    ]);
    expect(meter.labels.map((label) => [label.text, label.align])).toEqual([
      ['0', 'start'],
      ['200', 'center'],
      ['500', 'center'],
      ['5000', 'end'],
    ]);
  });
});

describe('the billing period', () => {
  it.each([
    ['2024-12', '2024年12月', '2025年1月1日'],
    [' 2025-03 ', '2025年3月', '2025年4月1日'],
  ])('%j is %s, reset on %s', (text, label, reset) => {
    expect(billingPeriod(text)).toMatchObject({ label, resetLabel: reset });
  });

  it.each(['2024-13', '2024-00', '2024-1', '24-12', '', null])('%j is no period', (text) => {
    expect(billingPeriod(text)).toBeNull();
    expect(periodNote(billingPeriod(text))).toBe('折扣仅根据本月 K 歌付费生成累计，充值余额本身不直接决定折扣档位。 每月 1 日自然月切换时重置梯度。');
  });

  it('names the period and its reset in the first note', () => {
    expect(periodNote(billingPeriod('2024-12'))).toBe(
      '折扣仅根据本月 K 歌付费生成累计，充值余额本身不直接决定折扣档位。 当前统计周期为 2024年12月，2025年1月1日 起重新从原价开始累计。',
    );
  });

  it.each([
    [new Date(2024, 11, 31, 23, 59), 1, ' (明天重置)'],
    [new Date(2024, 11, 1, 0, 1), 31, ' (剩余 31 天)'],
    [new Date(2025, 0, 1, 9), 0, ' (今天重置)'],
    [new Date(2025, 2, 5), 0, ' (今天重置)'],
  ])('on %s the reset of 2024-12 is %d days away', (today, days, suffix) => {
    const left = daysUntilReset(billingPeriod('2024-12')!, today);
    expect(left).toBe(days);
    expect(resetSuffix(left)).toBe(suffix);
  });
});
