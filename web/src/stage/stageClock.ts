// The stage's song clock. The player's position is learned by asking for the
// status; between answers the stage extrapolates with the page's clock.
//
// Each answer is bracketed by the page clock (sent, received): the player read
// its position somewhere inside that bracket, best guessed at its midpoint. An
// answer that took long carries an old position of unknown age, so it may
// change the clock's state (song, duration, playing) but never its position
// while playing. Small errors are slewed in over a few frames rather than
// jumped, and a backward correction only slows the clock down: while playing
// the shown position never goes back, except for a real jump of the song
// (a seek, a restart, a stall of seconds).

import type { PlayerStatus } from '../types';

export const SLEW_MS = 200;
/** A backward correction slows the clock to at least this share of real time. */
export const MIN_RATE = 0.5;
/** Errors below this are noise. */
export const DEAD_BAND_SECONDS = 0.002;
/** A forward error above this is taken at once. */
export const JUMP_FORWARD_SECONDS = 0.75;
/** A backward error above this is a real jump of the song, taken at once. */
export const JUMP_BACK_SECONDS = 2;
/** Round trips above this never correct the position. */
export const MAX_ROUND_TRIP_MS = 120;
/** Round trips up to this always may; between the two, up to twice the best recent one. */
export const FAST_ROUND_TRIP_MS = 20;
const RTT_HISTORY = 8;

export interface ClockState {
  /** position in seconds at `anchor` */
  base: number;
  /** page clock (ms) the base belongs to */
  anchor: number;
  duration: number;
  playing: boolean;
  songId: string | null;
  /** correction in seconds, spread linearly from `slewFrom` over `slewMs` */
  slew: number;
  slewFrom: number;
  slewMs: number;
  /** recent round trips of status polls, ms */
  roundTrips: number[];
  /** page clock of the last local action: answers to calls sent before it are stale */
  actedAt: number;
  /** false until a first status has been taken */
  known: boolean;
}

export interface StatusSample {
  position: number;
  duration: number;
  playing: boolean;
  songId: string | null;
  /** page clock (ms) when the call was sent and when its answer came */
  sentAt: number;
  receivedAt: number;
  /** a status poll (its round trip is the player's own answer time) */
  poll?: boolean;
  /** the answer of a command that moves the song (seek, restart): taken as it is */
  jump?: boolean;
}

/** A player status answer with the page-clock bracket it came in. */
export function statusSample(
  status: Pick<PlayerStatus, 'current_time' | 'duration' | 'is_playing' | 'current_song'>,
  bracket: { sentAt: number; receivedAt: number; poll?: boolean; jump?: boolean },
): StatusSample {
  return {
    position: status.current_time,
    duration: status.duration,
    playing: status.is_playing,
    songId: status.current_song?.id ?? null,
    ...bracket,
  };
}

export type SampleVerdict = 'stale' | 'rebased' | 'slewed' | 'kept' | 'rejected';

export function initialClock(): ClockState {
  return {
    base: 0,
    anchor: 0,
    duration: 0,
    playing: false,
    songId: null,
    slew: 0,
    slewFrom: 0,
    slewMs: SLEW_MS,
    roundTrips: [],
    actedAt: -Infinity,
    known: false,
  };
}

const capped = (position: number, duration: number) => (duration > 0 ? Math.min(position, duration) : position);

/** The clock's position at page time `now` (ms). */
export function clockPosition(clock: ClockState, now: number): number {
  if (!clock.playing) return clock.base;
  const slewed = clock.slew === 0 ? 0 : clock.slew * Math.min(1, Math.max(0, (now - clock.slewFrom) / clock.slewMs));
  return capped(clock.base + Math.max(0, now - clock.anchor) / 1000 + slewed, clock.duration);
}

/** Whether a round trip is short enough to correct the position with. */
export function acceptsRoundTrip(roundTrip: number, recent: readonly number[]): boolean {
  if (roundTrip > MAX_ROUND_TRIP_MS) return false;
  if (roundTrip <= FAST_ROUND_TRIP_MS) return true;
  const best = recent.length ? Math.min(...recent) : roundTrip;
  return roundTrip <= 2 * best;
}

function rebase(clock: ClockState, sample: StatusSample, at: number, base: number): ClockState {
  return {
    ...clock,
    base,
    anchor: at,
    duration: sample.duration,
    playing: sample.playing,
    songId: sample.songId,
    slew: 0,
    slewFrom: at,
    slewMs: SLEW_MS,
    known: true,
  };
}

/** Takes one status answer into the clock. */
export function applySample(clock: ClockState, sample: StatusSample): { clock: ClockState; verdict: SampleVerdict } {
  if (sample.sentAt < clock.actedAt) return { clock, verdict: 'stale' };
  const roundTrip = Math.max(0, sample.receivedAt - sample.sentAt);
  const roundTrips = sample.poll ? [...clock.roundTrips, roundTrip].slice(-RTT_HISTORY) : clock.roundTrips;
  const withHistory = { ...clock, roundTrips };
  const fast = acceptsRoundTrip(roundTrip, clock.roundTrips);
  const now = sample.receivedAt;
  // Where the player stands now by this answer: read at the midpoint when the
  // answer was quick; a slow one is placed at its end (the player answered late).
  const readAt = fast ? (sample.sentAt + sample.receivedAt) / 2 : now;
  const target = sample.playing ? capped(sample.position + (now - readAt) / 1000, sample.duration) : sample.position;

  const changed =
    !clock.known ||
    sample.jump === true ||
    sample.songId !== clock.songId ||
    sample.duration !== clock.duration ||
    sample.playing !== clock.playing;
  if (changed) return { clock: rebase(withHistory, sample, now, target), verdict: 'rebased' };
  if (!sample.playing) return { clock: rebase(withHistory, sample, now, sample.position), verdict: 'rebased' };
  if (!fast || !sample.poll) return { clock: withHistory, verdict: 'rejected' };

  const shown = clockPosition(clock, now);
  const error = target - shown;
  if (Math.abs(error) < DEAD_BAND_SECONDS) return { clock: withHistory, verdict: 'kept' };
  if (error > JUMP_FORWARD_SECONDS || error < -JUMP_BACK_SECONDS) {
    return { clock: rebase(withHistory, sample, now, target), verdict: 'rebased' };
  }
  // Fold what was shown into the base and spread the error from here on; a
  // backward one slowly enough that the clock keeps moving forward.
  const slewMs = error >= 0 ? SLEW_MS : Math.max(SLEW_MS, (-error * 1000) / (1 - MIN_RATE));
  return {
    clock: { ...withHistory, base: shown, anchor: now, slew: error, slewFrom: now, slewMs },
    verdict: 'slewed',
  };
}

/** A local pause: the clock stops where it shows now, before the player is told. */
export function freezeClock(clock: ClockState, now: number): ClockState {
  return { ...clock, base: clockPosition(clock, now), anchor: now, playing: false, slew: 0, slewFrom: now, actedAt: now };
}

/** Marks a local action: answers to calls sent before `now` no longer count. */
export function markAction(clock: ClockState, now: number): ClockState {
  return { ...clock, actedAt: now };
}
