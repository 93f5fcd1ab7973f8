// Display rules of credits: numbers, log entries, the tier meter, the tier
// table and the billing period. The cloud computes prices and balances; these
// only derive what the views show.

/** A credit number: as it is when whole, else with one decimal. */
export function formatCredits(value: number): string {
  if (!Number.isFinite(value)) return '0';
  return Number.isInteger(value) ? String(value) : value.toFixed(1);
}
