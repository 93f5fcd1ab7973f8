// The pure rules of the conversion road: how a cloud generation reads as a job
// record, which texts get the run-log hint, the wording shown to users, the
// number inputs, quote validity and the small formats of the convert dialog
// and the floating progress card.

import type { CloudGeneration, CloudVoiceModel, GenerationQuote } from '../cloud/types';
import type { RvcJobStatus } from '../types';

export type JobStatus = 'queued' | 'running' | 'succeeded' | 'failed' | 'cancelled';

/** The interface's view of one conversion: the local job's status plus its queue position. */
export interface JobRecord extends RvcJobStatus {
  queuePosition?: number | null;
}

export const CANCELLED_TEXT = '任务已取消';
export const RUN_LOG_HINT = '（详情见右上角菜单 → 运行日志）';
export const PLATFORM_UNAVAILABLE_TEXT = '算力平台正在构建部署中，请稍后重试；如时间较长，请及时联系Nabric';
/** A quote stops counting as valid this long before it expires. */
export const QUOTE_MARGIN_MS = 5000;

const GENERATION_MESSAGES: Record<string, string> = {
  submitting: '正在提交转换任务',
  queued: '等待转换',
  running: '正在转换',
  succeeded: '转换完成',
  cancelled: '任务已取消',
  expired: '报价已过期',
  blocked: '当前积分规则不允许转换',
  quoted: '等待开始转换',
};

export function generationDefaultMessage(status: string): string {
  return GENERATION_MESSAGES[status] ?? '转换失败';
}

function jobStatusOfGeneration(status: string): string {
  if (status === 'submitting') return 'queued';
  if (status === 'quoted' || status === 'expired' || status === 'blocked') return 'failed';
  return status;
}

/** A cloud generation as the job record the dialog and the progress card show. */
export function generationToJob(generation: CloudGeneration): JobRecord {
  return {
    jobId: generation.rvcJobId || generation.generationId,
    status: jobStatusOfGeneration(generation.status),
    progress: generation.progress,
    message: generation.message || generationDefaultMessage(generation.status),
    queuePosition: generation.queuePosition ?? null,
    outputAudioPath: generation.result?.url || null,
    outputHarmonyPath: null,
    errorMessage: generation.errorMessage ?? null,
    song: null,
  };
}

/** A step of the cloud road after the generation ended: running, with its own progress and message. */
export function runningStep(generation: CloudGeneration, progress: number, message: string): JobRecord {
  return { ...generationToJob(generation), status: 'running', progress, message, errorMessage: null };
}

export function isActiveJob(job: { status: string } | null | undefined): boolean {
  return job?.status === 'queued' || job?.status === 'running';
}

const HINTED = [/下载/, /指纹/, /HTTP\s*(401|403|404)/i, /超时/, /网络/, /签名/, /无权限/, /授权/, /音色模型/, /大小校验/];

/** Texts about downloads, signatures, time-outs and the like point at the run log. */
export function withRunLogHint(text: string): string {
  if (!text || text.includes(RUN_LOG_HINT)) return text;
  return HINTED.some((pattern) => pattern.test(text)) ? `${text}${RUN_LOG_HINT}` : text;
}

/** How the user reads the conversion service's own words. */
export function conversionWording(text: string | null | undefined): string {
  return (text ?? '')
    .replace(/RVC\s*实例/g, '音色转换服务')
    .replace(/RVC\s*推理/g, '人声转换')
    .replace(/RVC/g, '音色转换');
}

/** A quote can be used while it allows generating and is more than 5 s away from its expiry. */
export function isQuoteValid(quote: GenerationQuote | null | undefined, now = Date.now()): boolean {
  if (!quote || !quote.canGenerate) return false;
  const expires = Date.parse(quote.expiresAt);
  return Number.isFinite(expires) && expires - now > QUOTE_MARGIN_MS;
}

/** The quote when it was made for this track and voice model, else null. */
export function matchingQuote(
  quote: GenerationQuote | null | undefined,
  trackId: number | null | undefined,
  fingerprint: string | null | undefined,
): GenerationQuote | null {
  if (!quote || trackId === null || trackId === undefined || !fingerprint) return null;
  return quote.cloudTrackId === trackId && quote.voiceModelFingerprint === fingerprint ? quote : null;
}

/** Credits as the strip and the notices show them: integers unchanged, others with one decimal. */
export function creditNumber(value: number): string {
  return Number.isInteger(value) ? String(value) : (Math.round(value * 10) / 10).toFixed(1);
}

export function chargedNotice(isFree: boolean, cost: number): string {
  return isFree ? '免费重生成完成，已加入我的歌单' : `转换完成，已扣 ${creditNumber(cost)} 积分`;
}

// ---- number inputs ----

export interface NumberBounds {
  min?: number;
  max?: number;
  step?: number;
}

export function stepOf(step: number | undefined): number {
  return step === undefined || !(step > 0) ? 1 : step;
}

/** Digits after the point in the step: the number of decimals a value keeps. */
export function decimalsOf(step: number | undefined): number {
  const text = String(stepOf(step));
  const point = text.indexOf('.');
  return point < 0 ? 0 : text.length - point - 1;
}

const clamp = (value: number, min?: number, max?: number) =>
  Math.min(max ?? Infinity, Math.max(min ?? -Infinity, value));

/** Clamps, snaps to the grid from min, rounds to the step's decimals and clamps again. */
export function normalizeNumber(value: number, bounds: NumberBounds): number {
  const step = stepOf(bounds.step);
  const decimals = decimalsOf(bounds.step);
  const base = bounds.min ?? 0;
  const clamped = clamp(value, bounds.min, bounds.max);
  const snapped = base + Math.round((clamped - base) / step) * step;
  return clamp(Number(snapped.toFixed(decimals)), bounds.min, bounds.max);
}

/** The field's text: the step's decimals without trailing zeros, or the rounded whole number. */
export function formatNumber(value: number, step: number | undefined): string {
  const decimals = decimalsOf(step);
  if (decimals === 0) return String(Math.round(value));
  return value.toFixed(decimals).replace(/0+$/, '').replace(/\.$/, '');
}

/** A typed text committed: the normalised number, or null when the text is no number. */
export function parseTyped(text: string, bounds: NumberBounds): number | null {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed === '-' || trimmed === '.' || trimmed === '-.') return null;
  const value = Number(trimmed);
  if (!Number.isFinite(value)) return null;
  return normalizeNumber(value, bounds);
}

/** One step up or down from the typed number (or the current value when the text is no number). */
export function stepFrom(text: string, current: number, direction: 1 | -1, bounds: NumberBounds): number {
  const typed = Number(text.trim());
  const from = text.trim() !== '' && Number.isFinite(typed) ? typed : current;
  return normalizeNumber(from + direction * stepOf(bounds.step), bounds);
}

// ---- the convert dialog's formats ----

/** Stem sizes: MB with one decimal from 1 MiB, whole KB from 1 KiB, else bytes. */
export function formatSize(bytes: number): string {
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  if (bytes >= 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${bytes} B`;
}

export function jobStatusWord(job: { status: string } | null | undefined): string {
  if (!job) return '待转换';
  if (isActiveJob(job)) return '转换中';
  if (job.status === 'succeeded') return '已完成';
  if (job.status === 'failed') return '转换失败';
  if (job.status === 'cancelled') return '已取消';
  return '待转换';
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

/** The model file name shown as an option's hint. */
export function modelFileName(model: CloudVoiceModel): string {
  const fileName = model.modelFileName;
  if (!blank(fileName)) return String(fileName).trim();
  const path = model.modelPath;
  if (!blank(path)) {
    const segments = String(path).replace(/\\/g, '/').split('/');
    const last = segments[segments.length - 1] ?? '';
    if (last) return last;
  }
  const name = typeof model.name === 'string' ? model.name.trim() : '';
  if (name && Array.from(name).length <= 48 && !/^[0-9a-f]{32,}$/i.test(name)) {
    return /\.pth$/i.test(name) ? name : `${name}.pth`;
  }
  const fingerprint = typeof model.fingerprint === 'string' ? model.fingerprint.trim() : '';
  if (fingerprint) return `${fingerprint.length > 12 ? `${fingerprint.slice(0, 8)}…` : fingerprint}.pth`;
  return '';
}

/** The model chosen when the dialog opens: the only one, the stored default, else the first. */
export function defaultModelChoice(models: readonly CloudVoiceModel[], defaultFingerprint: string): string {
  if (models.length === 0) return '';
  if (models.length === 1) return models[0]!.id;
  const stored = defaultFingerprint.trim();
  const match = stored ? models.find((model) => model.fingerprint === stored) : undefined;
  return (match ?? models[0]!).id;
}

export function trackLabel(track: { title: string; artist?: string | null }): string {
  return track.artist ? `${track.title} - ${track.artist}` : track.title;
}

/** The progress a card or bar shows: rounded, clamped to 0..100, a non-number counting as 0. */
export function shownProgress(progress: unknown): number {
  const value = typeof progress === 'number' && Number.isFinite(progress) ? progress : 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

/** The floating card is active while the job is queued, running, or succeeded short of 100 %. */
export function cardActive(job: JobRecord): boolean {
  return isActiveJob(job) || (job.status === 'succeeded' && shownProgress(job.progress) < 100);
}

function queuedText(job: JobRecord): string {
  return typeof job.queuePosition === 'number' ? `排队中，第 ${job.queuePosition} 位` : '排队中';
}

/** The status text of the floating progress card. */
export function cardStatusText(job: JobRecord): string {
  switch (job.status) {
    case 'queued':
      return queuedText(job);
    case 'failed':
      return conversionWording(job.errorMessage || job.message || '转换失败');
    case 'cancelled':
      return '已取消';
    case 'succeeded':
      return conversionWording(shownProgress(job.progress) < 100 && job.message ? job.message : '已完成');
    default:
      return conversionWording(job.message || '正在转换');
  }
}

/** The label of the dialog's progress bar. */
export function dialogProgressLabel(job: JobRecord): string {
  if (job.status === 'queued' && typeof job.queuePosition === 'number') return `排队中，第 ${job.queuePosition} 位`;
  return conversionWording(job.message);
}

/** How long the dialog's bar takes to move by this many points. */
export function progressAnimationMs(difference: number): number {
  return Math.max(420, Math.min(1800, difference * 24));
}

export const easeOutQuart = (t: number) => 1 - (1 - t) ** 4;
