// The conversion road, run by the main window: "点歌" opens it for a cloud
// track, a quote prices it, and convert takes the cloud road (the cloud
// service converts; the result is imported) or the local road (the local
// service converts; the cloud charges; the result is written). A result that
// exists or was paid for but is not in my playlist goes into the pending-import
// ledger, from which it can be retried, also after a restart.
//
// Money moves here, so:
// - one conversion at a time: the lock is taken synchronously before convert
//   awaits anything, and released on every exit; a retry takes the same lock;
// - the ledger record of a local result is written before the charge is asked
//   for, and removed only once the result is in my playlist;
// - a sign-out or an account switch resets the road: everything a road started
//   before the reset stops touching the context, charges nothing more and
//   writes nothing into my playlist.

import { afterFirstPaint, closeWindow, invokeCommand, isDesktop, openWindow } from '../bridge/bridge';
import { emitEvent, EVENTS } from '../bridge/events';
import { writeHandoff } from '../bridge/handoff';
import {
  cancelGeneration,
  CloudApiError,
  commitGeneration,
  createGeneration,
  getConversionHealth,
  getGeneration,
  getVoiceModelDownloads,
  isConversionOnline,
  listCloudVoiceModels,
  prepareGeneration,
  reportGenerationProgress,
} from '../cloud/client';
import type { CloudGeneration, CloudTrack, CloudVoiceModel, GenerationQuote } from '../cloud/types';
import { isSignedUrlExpiry, useAppStore } from '../stores/appStore';
import { messageOf } from '../stores/failure';
import { latestOnly } from '../stores/latest';
import type { RuntimeDownloadStatus, Song, VoiceModelEntry } from '../types';
import { currentConvertJob, initialConvertFields, installedFingerprints, useConvertStore } from './convertStore';
import { convertHost } from './host';
import {
  readPendingImports,
  recordPendingImport,
  removePendingImport,
  updatePendingImport,
  type PendingImport,
  type PendingOutputFile,
} from './ledger';
import {
  CANCELLED_TEXT,
  chargedNotice,
  generationToJob,
  isActiveJob,
  isQuoteValid,
  PLATFORM_UNAVAILABLE_TEXT,
  runningStep,
  withRunLogHint,
  type JobRecord,
} from './rules';

export interface ConvertSettings {
  voiceModelId: string;
  device: string;
  transpose: number;
  f0Method: string;
  indexRate: number;
  filterRadius: number;
  resampleSr: number;
  rmsMixRate: number;
  protect: number;
  denoise: boolean;
}

/** The parameters both roads pass on as they are. */
function conversionParams(settings: ConvertSettings) {
  const { transpose, f0Method, indexRate, filterRadius, resampleSr, rmsMixRate, protect } = settings;
  return { transpose, f0Method, indexRate, filterRadius, resampleSr, rmsMixRate, protect };
}

export const CLOUD_POLL_MS = 1500;
export const CLOUD_TIMEOUT_MS = 2 * 60 * 60 * 1000;
export const REPORT_INTERVAL_MS = 2000;

export const TEXTS = {
  signIn: '请先登录后再转换',
  libraryPath: '请先配置本地歌单目录',
  busyConvert: '已有转换任务进行中，请等待完成或取消后再试',
  busyRequest: '当前有转换任务进行中，请等待完成或取消后再点新歌',
  noFingerprint: '音色模型缺少指纹，请刷新音色',
  quoteFailed: '积分报价失败',
  blocked: '当前积分规则不允许继续生成',
  quoteChanged: '报价已更新，请确认后再次转换',
  localNotConfigured: '本地转换环境未配置，请先在设置中配置',
  cloudTimeout: '云端音色转换超时',
  cloudFailed: '云端音色转换失败',
  noResultUrl: '云端转换结果缺少下载地址',
  cloudDone: '（云端已完成，可稍后重试入库）',
  resultUnavailable: '云端转换结果不可用',
  localFailed: '本地音色转换失败',
  charged: '（服务端已扣费，可稍后重试入库）',
  cancelFailed: '取消任务失败',
  retrySignIn: '请先登录后再重试入库',
  retryBusy: '已有转换任务进行中，请稍后再试',
  retrying: '正在重新下载并写入歌单…',
  noSource: '缺少源歌曲缓存，请重新点歌转换',
  incomplete: '待补偿记录不完整，请重新转换',
  retryFailed: '重试入库失败',
  retriedLocal: '已重新写入我的歌单',
  retriedCloud: '已重新下载并写入我的歌单',
  ignored: '已忽略该待入库记录',
} as const;

// ---- the road's own bookkeeping ----

let locked = false;
let cloudCancel = false;
let localCancel = false;
/** Increased by every reset: work a road started before it stops touching anything. */
let epoch = 0;
/** Quote and platform answers carry their request: an answer that is no longer the newest is dropped. */
const quotes = latestOnly();
const probes = latestOnly();
let lastReport = { reportedAt: 0, status: '', progress: -1 };

const set = useConvertStore.setState;
const get = useConvertStore.getState;
const app = () => useAppStore.getState();
const host = convertHost;

class RoadStopped extends Error {
  constructor() {
    super(CANCELLED_TEXT);
  }
}

const log = (message: string) => void app().appendClientLog(message);
const textOf = (error: unknown, fallback: string) => messageOf(error) || fallback;
const yieldOnce = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A conversion is in progress while the lock is held, the cloud road is busy or the local job loads. */
export function conversionInProgress(): boolean {
  return locked || get().cloudBusy || app().rvcLoading;
}

function takeLock(): boolean {
  if (conversionInProgress()) return false;
  locked = true;
  set({ locked: true });
  return true;
}

function releaseLock(road: number): void {
  if (road !== epoch) return; // a reset already released it, and a newer road may hold it now
  locked = false;
  set({ locked: false });
}

function refreshPending(): void {
  set({ pendingImports: readPendingImports(host().userId()) });
}

function blankJob(jobId: string, status: string, progress: number, message: string): JobRecord {
  return { jobId, status, progress, message, outputAudioPath: null, outputHarmonyPath: null, errorMessage: null, song: null };
}

/** The cloud's own answer that it did not do something (as opposed to an answer that never came). */
function isRefusal(error: unknown): boolean {
  return error instanceof CloudApiError && error.status > 0 && error.status < 500;
}

// ---- runtime flags and voice models ----

/** Re-reads the runtime status; without a ready runtime the installed voice models are forgotten. */
export async function refreshRuntime(): Promise<boolean> {
  let ready = false;
  try {
    ready = await host().refreshRuntimeFlags();
  } catch {
    ready = false;
  }
  if (!ready) set({ installedModels: [], installedLoaded: false });
  return ready;
}

async function listInstalled(): Promise<VoiceModelEntry[]> {
  const installedModels = await app()
    .listLocalVoiceModels()
    .catch(() => [] as VoiceModelEntry[]);
  set({ installedModels, installedLoaded: true });
  return installedModels;
}

/** A runtime status another window received ("runtime://status"). */
export async function applyRuntimeStatus(status: Partial<RuntimeDownloadStatus> | null): Promise<void> {
  const ready = status?.localReady === true;
  host().setLocalRuntimeReady(ready);
  if (!ready) {
    set({ installedModels: [], installedLoaded: false });
    return;
  }
  await listInstalled();
}

export async function loadVoiceModels({ silent }: { silent: boolean }): Promise<void> {
  const token = host().accessToken();
  if (!token) return;
  if (!silent) set({ voiceModelsLoading: true, voiceModelsError: '' });
  try {
    const [cloud, ready] = await Promise.all([listCloudVoiceModels(token), refreshRuntime()]);
    const installed = ready
      ? await app()
          .listLocalVoiceModels()
          .catch(() => [] as VoiceModelEntry[])
      : [];
    if (token !== host().accessToken()) return; // the session changed meanwhile
    set({
      voiceModels: Array.isArray(cloud?.items) ? cloud.items : [],
      voiceModelsLoaded: true,
      installedModels: installed,
      installedLoaded: ready,
    });
  } catch (error) {
    if (!silent && token === host().accessToken()) set({ voiceModelsError: textOf(error, '云端音色读取失败') });
  } finally {
    if (!silent) set({ voiceModelsLoading: false });
  }
}

// ---- platform and quote ----

export async function probePlatform(): Promise<boolean> {
  const token = host().accessToken();
  if (!token) {
    set({ health: null, platformChecking: false, platformMessage: PLATFORM_UNAVAILABLE_TEXT });
    return false;
  }
  const current = probes.begin();
  set({ platformChecking: true });
  try {
    const health = await getConversionHealth(token);
    const online = isConversionOnline(health);
    if (!current()) return online;
    set({ health, platformMessage: online ? '' : PLATFORM_UNAVAILABLE_TEXT });
    log(`[App] RVC 平台健康 status=${health.status} latencyMs=${health.latencyMs ?? 'n/a'}`);
    return online;
  } catch (error) {
    if (!current()) return false;
    const text = messageOf(error);
    set({
      health: { status: 'offline', latencyMs: null as unknown as number, checkedAt: new Date().toISOString(), message: text || 'health probe failed' },
      platformMessage: PLATFORM_UNAVAILABLE_TEXT,
    });
    log(`[App] RVC 平台健康探测失败: ${text}`);
    return false;
  } finally {
    if (current()) set({ platformChecking: false });
  }
}

/** The dialog's `onPrepareQuote`, and convert's own quote: answers the quote, or null. */
export async function prepareQuote(track: CloudTrack, voiceModelId: string): Promise<GenerationQuote | null> {
  const current = quotes.begin();
  const model = get().voiceModels.find((item) => item.id === voiceModelId);
  const token = host().accessToken();
  if (!token || !model?.fingerprint) {
    if (current()) set({ quote: null, quoteError: token ? TEXTS.noFingerprint : TEXTS.signIn, quoteLoading: false });
    return null;
  }
  const kept = get().quote;
  if (kept && kept.cloudTrackId === track.id && kept.voiceModelFingerprint === model.fingerprint && isQuoteValid(kept)) {
    return kept;
  }
  set({ quoteLoading: true, quoteError: '', quote: null });
  await yieldOnce();
  if (!current()) return null;
  try {
    log(`[App] 积分报价 track=${track.id} voice=${model.name}`);
    const quote = await prepareGeneration(token, {
      cloudTrackId: track.id,
      voiceModelFingerprint: model.fingerprint,
      voiceModelName: model.name,
    });
    if (!current()) return null;
    set({ quote });
    log(`[App] 积分报价完成 canGenerate=${quote.canGenerate} cost=${quote.cost} free=${quote.isFree}`);
    return quote;
  } catch (error) {
    const text = textOf(error, TEXTS.quoteFailed);
    log(`[App] 积分报价失败: ${text}`);
    if (current()) set({ quote: null, quoteError: text });
    return null;
  } finally {
    if (current()) set({ quoteLoading: false });
  }
}

// ---- the conversion window ----

/** The state the conversion window shows. */
export function convertWindowState() {
  const convert = get();
  const store = app();
  return {
    track: convert.selectedCloudTrack,
    voiceModels: convert.voiceModels,
    localRuntimeReady: host().localRuntimeReady(),
    installedFingerprints: installedFingerprints(convert.installedModels),
    job: convert.convertRuntime === 'local' ? store.rvcJob : convert.cloudJob,
    error: convert.voiceModelsError || store.error,
    loading: store.rvcLoading || convert.cloudBusy || convert.voiceModelsLoading,
    quote: convert.quote,
    quoteLoading: convert.quoteLoading,
    quoteError: convert.quoteError,
    rvcPlatformOnline: isConversionOnline(convert.health),
    rvcPlatformChecking: convert.platformChecking,
    rvcPlatformMessage: convert.platformMessage,
  };
}

export type ConvertWindowState = ReturnType<typeof convertWindowState>;

/** The conversion window's state before anything was pushed: no track, the platform check running. */
export const EMPTY_CONVERT_STATE: ConvertWindowState = {
  track: null,
  voiceModels: [],
  localRuntimeReady: false,
  installedFingerprints: [],
  job: null,
  error: '',
  loading: false,
  quote: null,
  quoteLoading: false,
  quoteError: '',
  rvcPlatformOnline: false,
  rvcPlatformChecking: true,
  rvcPlatformMessage: '',
};

function openPayload(state: ConvertWindowState) {
  return {
    track: state.track,
    voiceModels: state.voiceModels,
    localRuntimeReady: state.localRuntimeReady,
    installedFingerprints: state.installedFingerprints,
  };
}

let lastPushed = '';

/** Hands the dialog state to the conversion window (desktop program only). */
export async function pushConvertStateToWindow(force = false): Promise<void> {
  if (!isDesktop()) return;
  const state = convertWindowState();
  const text = JSON.stringify(state);
  if (!force && text === lastPushed) return;
  lastPushed = text;
  writeHandoff('convert', state);
  await emitEvent(EVENTS.convertState, state);
  await emitEvent(EVENTS.convertOpen, openPayload(state));
}

/** Opens the conversion window with a handoff written first; the state follows once it is open. */
async function openConvertWindow(handoff: Record<string, unknown>, after: () => Promise<void>): Promise<void> {
  if (!isDesktop()) return;
  writeHandoff('convert', handoff);
  await openWindow('convert');
  await after();
}

/** The floating progress card's main button: the detail opens on the running job. */
export async function openDetailFromCard(): Promise<void> {
  set({ detailOpen: true });
  const state = convertWindowState();
  const { rvcPlatformOnline: _o, rvcPlatformChecking: _c, rvcPlatformMessage: _m, ...handoff } = state;
  await openConvertWindow(handoff, () => pushConvertStateToWindow(true));
}

// ---- request conversion ----

/** "点歌" once the preview has stopped: opens the flow for a cloud track. */
export async function openConversion(track: CloudTrack): Promise<void> {
  if (conversionInProgress()) {
    set({ detailOpen: true });
    host().notify(TEXTS.busyRequest);
    await openConvertWindow(convertWindowState(), () => pushConvertStateToWindow(true));
    return;
  }
  quotes.drop();
  set({
    quote: null,
    quoteError: '',
    cloudJob: null,
    remoteGenerationId: '',
    convertRuntime: null,
    dismissedJobId: '',
    selectedCloudTrack: track,
    detailOpen: true,
    health: null,
    platformChecking: true,
    platformMessage: '',
  });
  const convert = get();
  const opening = openConvertWindow(
    {
      ...EMPTY_CONVERT_STATE,
      track,
      voiceModels: convert.voiceModels,
      localRuntimeReady: host().localRuntimeReady(),
      installedFingerprints: installedFingerprints(convert.installedModels),
    },
    async () => {
      const now = get();
      await emitEvent(EVENTS.convertOpen, {
        track,
        voiceModels: now.voiceModels,
        localRuntimeReady: host().localRuntimeReady(),
        installedFingerprints: installedFingerprints(now.installedModels),
      });
    },
  );
  const probing = probePlatform();
  const models = get().voiceModels.length ? Promise.resolve() : loadVoiceModels({ silent: false });
  await Promise.all([opening, probing, models]);
}

/** "点歌" from a song table: the preview stops, then the flow opens. */
export async function requestConversion(track: CloudTrack): Promise<void> {
  await app().stopCloudPreview();
  await openConversion(track);
}

/** The dialog's close button, or "close-detail" from the conversion window. */
export function closeDetail(): void {
  quotes.drop();
  set({ detailOpen: false, quoteLoading: false });
  if (!currentConvertJob()) {
    set({ selectedCloudTrack: null, quote: null, quoteError: '', convertRuntime: null });
  }
}

// ---- convert ----

interface Road {
  token: string;
  userId: string;
  track: CloudTrack;
  settings: ConvertSettings;
  model: CloudVoiceModel;
  quote: GenerationQuote;
  /** False once a reset (sign-out, account switch) took the road over. */
  alive: () => boolean;
}

function checkFailed(text: string, options: { notice?: boolean; keepError?: boolean } = {}): Error {
  if (!options.keepError) set({ quoteError: text });
  if (options.notice) host().notify(text);
  return new Error(text);
}

/**
 * Converts the track with the settings; resolves when the road has ended and rejects with the
 * text the dialog shows. Takes the lock before anything else, so a second call in the same tick
 * (a double click, the dialog and the window at once) is refused without touching the first.
 */
export async function convert(track: CloudTrack, settings: ConvertSettings): Promise<void> {
  if (!takeLock()) throw checkFailed(TEXTS.busyConvert, { notice: true });
  const road = epoch;
  const alive = () => road === epoch;
  const stillAlive = () => {
    if (!alive()) throw new RoadStopped();
  };
  try {
    await app().stopCloudPreview();
    stillAlive();
    const token = host().accessToken();
    if (!token) throw checkFailed(TEXTS.signIn);
    if (!(app().config?.library_path ?? '').trim()) throw checkFailed(TEXTS.libraryPath);
    const online = await probePlatform();
    stillAlive();
    if (!online) {
      set({ platformMessage: PLATFORM_UNAVAILABLE_TEXT });
      throw checkFailed(PLATFORM_UNAVAILABLE_TEXT);
    }
    const model = get().voiceModels.find((item) => item.id === settings.voiceModelId);
    if (!model?.fingerprint) throw checkFailed(TEXTS.noFingerprint);
    const previous = get().quote;
    const quote = await prepareQuote(track, settings.voiceModelId);
    stillAlive();
    if (!quote) throw checkFailed(TEXTS.quoteFailed, { keepError: true });
    if (!quote.canGenerate) throw checkFailed(quote.blockedReason || TEXTS.blocked);
    if (
      previous &&
      previous.cloudTrackId === track.id &&
      previous.voiceModelFingerprint === model.fingerprint &&
      !isQuoteValid(previous) &&
      previous.cost !== quote.cost
    ) {
      throw checkFailed(TEXTS.quoteChanged);
    }
    set({ quoteError: '', dismissedJobId: '', detailOpen: false });
    void closeWindow('convert');
    cloudCancel = false;
    localCancel = false;

    const context: Road = { token, userId: host().userId(), track, settings, model, quote, alive };
    let local = settings.device === 'cuda:0' || settings.device === 'cpu';
    if (local && !host().localRuntimeReady() && !(await refreshRuntime())) {
      stillAlive();
      log(`[App] 本地转换环境未配置，改用云端推理 track=${track.id} voice=${model.name}`);
      context.settings = { ...settings, device: 'auto' };
      local = false;
    } else if (local) {
      log(`[App] 开始本机转换 device=${settings.device} track=${track.id} voice=${model.name}`);
    } else {
      log(`[App] 开始云端训练 track=${track.id} voice=${model.name}`);
    }
    await (local ? localRoad(context) : cloudRoad(context));
  } catch (error) {
    if (error instanceof RoadStopped) throw error;
    throw error instanceof Error ? error : new Error(messageOf(error));
  } finally {
    releaseLock(road);
  }
}

// ---- the cloud road ----

async function cloudRoad(road: Road): Promise<void> {
  const { token, track, settings, model, quote, alive } = road;
  const stillAlive = () => {
    if (!alive()) throw new RoadStopped();
  };
  const checkCancel = () => {
    stillAlive();
    if (cloudCancel) throw new Error(CANCELLED_TEXT);
  };
  set({
    convertRuntime: 'cloud',
    cloudBusy: true,
    cloudJob: blankJob(`remote-creating-${track.id}`, 'running', 3, '正在创建转换任务'),
    remoteGenerationId: '',
  });
  cloudCancel = false;
  let generationId = '';
  try {
    log(`[App] 创建云端生成任务 track=${track.id} generationId=${quote.generationId}`);
    let generation = await createGeneration(token, {
      generationId: quote.generationId,
      cloudTrackId: track.id,
      voiceModelId: settings.voiceModelId,
      params: { device: 'auto', ...conversionParams(settings), denoise: settings.denoise },
    });
    generationId = generation.generationId;
    if (!alive() || cloudCancel) {
      // cancelled while the generation was being created: it must not run on (and be charged)
      await cancelCreatedGeneration(token, generation, alive());
      stillAlive();
      throw new Error(CANCELLED_TEXT);
    }
    log(`[App] 云端任务已创建 generationId=${generationId} status=${generation.status}`);
    set({ remoteGenerationId: generationId, cloudJob: generationToJob(generation) });
    const createdAt = Date.now();
    while (['submitting', 'queued', 'running'].includes(generation.status)) {
      await sleep(CLOUD_POLL_MS);
      checkCancel();
      if (Date.now() - createdAt > CLOUD_TIMEOUT_MS) {
        await cancelGeneration(token, generationId).catch(() => undefined);
        throw new Error(TEXTS.cloudTimeout);
      }
      generation = await getGeneration(token, generationId);
      checkCancel();
      set({ cloudJob: generationToJob(generation) });
    }
    log(`[App] 云端任务终态 generationId=${generationId} status=${generation.status}`);
    if (generation.status === 'failed') throw new Error(generation.errorMessage || generation.message || TEXTS.cloudFailed);
    if (generation.status === 'cancelled') throw new Error(CANCELLED_TEXT);
    const result = generation.result;
    if (!result?.url) throw new Error(TEXTS.noResultUrl);

    // The result exists (and the cloud charged for it): it is in the ledger until it is in my playlist.
    const outputFile: PendingOutputFile = {
      fileName: result.fileName,
      sizeBytes: result.sizeBytes,
      mimeType: result.mimeType,
      url: result.url,
    };
    const record: PendingImport = {
      kind: 'cloud',
      generationId,
      userId: road.userId,
      sourceSongId: '',
      voiceModelId: settings.voiceModelId,
      voiceModelName: model.name,
      cloudTrackId: track.id,
      outputFile,
      trackTitle: track.title,
      failedAt: Date.now(),
      lastError: '',
    };
    recordPendingImport(record);
    refreshPending();

    set({ cloudJob: runningStep(generation, 90, '正在下载歌曲文件') });
    await afterFirstPaint();
    checkCancel();
    log(`[App] 云端完成后开始下载源歌 track=${track.id}`);
    let source: Song;
    try {
      source = await app().prepareCloudSong(token, track);
    } catch (error) {
      const text = textOf(error, '下载源歌失败');
      recordPendingImport({ ...record, failedAt: Date.now(), lastError: text });
      refreshPending();
      throw new Error(`${text}${TEXTS.cloudDone}`);
    }
    stillAlive();
    set({ cloudJob: runningStep(generation, 94, '正在下载转换结果') });
    await afterFirstPaint();
    stillAlive();
    log(`[App] 开始导入云端转换结果 generationId=${generationId}`);
    let job: JobRecord;
    try {
      job = await importCloudResult(token, {
        generationId,
        sourceSongId: source.id,
        voiceModelId: settings.voiceModelId,
        voiceModelName: model.name,
        outputFile,
      });
    } catch (error) {
      const text = textOf(error, '导入转换结果失败');
      recordPendingImport({ ...record, sourceSongId: source.id, failedAt: Date.now(), lastError: text });
      refreshPending();
      throw new Error(`${text}${TEXTS.cloudDone}`);
    }
    removePendingImport(generationId);
    refreshPending();
    stillAlive();
    set({ cloudJob: job });
    if (job.song) host().highlightSong(job.song.id);
    app().applyCloudGenerationCount(generation.cloudTrackId, generation.generationCount);
    await host().refreshCredits(token);
    stillAlive();
    log(`[App] 云端转换完成 generationId=${generationId} cost=${generation.cost}`);
    set({ selectedCloudTrack: null, detailOpen: false, dismissedJobId: '', quote: null });
    host().showWorks();
    host().notify(chargedNotice(generation.isFree, generation.cost));
    set({ convertRuntime: null });
  } catch (error) {
    if (error instanceof RoadStopped || !alive()) throw new RoadStopped();
    const text = textOf(error, TEXTS.cloudFailed);
    if (text !== CANCELLED_TEXT) {
      log(`[App] 云端转换失败: ${text}`);
      const previous = get().cloudJob;
      set({
        quoteError: text,
        cloudJob: previous
          ? { ...previous, status: 'failed', progress: 100, message: '转换失败', errorMessage: text }
          : { ...blankJob(`remote-${quote.generationId}`, 'failed', 100, '转换失败'), errorMessage: text },
      });
    }
    throw new Error(text);
  } finally {
    if (alive()) {
      set({ cloudBusy: false, remoteGenerationId: '' });
      cloudCancel = false;
    }
  }
}

/** Cancels a generation created after its road was cancelled; the card keeps showing "cancelled". */
async function cancelCreatedGeneration(token: string, generation: CloudGeneration, show: boolean): Promise<void> {
  let answer: CloudGeneration | null = null;
  try {
    answer = await cancelGeneration(token, generation.generationId);
  } catch (error) {
    log(`[App] 取消云端任务失败: ${messageOf(error)}`);
  }
  if (!show) return;
  set({
    cloudJob: answer ? generationToJob(answer) : { ...generationToJob(generation), status: 'cancelled', message: CANCELLED_TEXT },
  });
}

/** Imports a cloud result: a second attempt, with a freshly read generation, only after an expired signature. */
export async function importCloudResult(
  token: string,
  request: { generationId: string; sourceSongId: string; voiceModelId: string; voiceModelName: string; outputFile: PendingOutputFile },
): Promise<JobRecord> {
  const attempt = (outputFile: PendingOutputFile) =>
    app().importRemoteRvcResult({ ...request, accessToken: token, outputFile });
  try {
    return await attempt({ ...request.outputFile, mimeType: request.outputFile.mimeType || 'audio/wav' });
  } catch (error) {
    const first = messageOf(error);
    if (!isSignedUrlExpiry(first)) throw new Error(first || '导入转换结果失败');
  }
  const fresh = await getGeneration(token, request.generationId);
  const result = fresh.result;
  if (fresh.status !== 'succeeded' || !result?.url) throw new Error(fresh.errorMessage || TEXTS.resultUnavailable);
  try {
    return await attempt({
      fileName: result.fileName,
      sizeBytes: result.sizeBytes,
      mimeType: result.mimeType || 'audio/wav',
      url: result.url,
    });
  } catch (error) {
    throw new Error(textOf(error, '导入转换结果失败'));
  }
}

// ---- the local road ----

function localJobIdOf(job: JobRecord | null): string | null {
  const id = job?.jobId;
  return !id || id.startsWith('download-') ? null : id;
}

async function localRoad(road: Road): Promise<void> {
  const { token, track, settings, model, quote, alive } = road;
  const check = () => {
    if (!alive()) throw new RoadStopped();
    if (localCancel) throw new Error(CANCELLED_TEXT);
  };
  if (!host().localRuntimeReady() && !(await refreshRuntime())) {
    if (!alive()) throw new RoadStopped();
    set({ convertRuntime: null, quoteError: TEXTS.localNotConfigured });
    throw new Error(TEXTS.localNotConfigured);
  }
  set({ convertRuntime: 'local', cloudJob: null, remoteGenerationId: '', quoteError: '', localGenerationId: quote.generationId });
  lastReport = { reportedAt: 0, status: '', progress: -1 };
  useAppStore.setState({ rvcLoading: true, rvcJob: blankJob(`download-${track.id}`, 'running', 1, '正在准备本机转换') });
  const generationId = quote.generationId;
  try {
    await yieldOnce();
    check();
    if (!get().installedLoaded) await listInstalled();
    const fingerprint12 = model.fingerprint.slice(0, 12);
    let installed = get().installedModels.find((entry) => entry.fingerprint === model.fingerprint);
    if (installed) {
      log(`[App] 本机已有音色 fingerprint=${fingerprint12}`);
    } else {
      log(`[App] 本机缺音色，开始拉取下载地址 fingerprint=${fingerprint12}`);
      useAppStore.setState({ rvcJob: blankJob(`download-model-${fingerprint12}`, 'running', 4, '正在下载音色模型') });
      await yieldOnce();
      check();
      const downloads = await getVoiceModelDownloads(token, model.fingerprint);
      check();
      log(`[App] 已获取音色下载地址 name=${downloads.name} size=${downloads.model?.sizeBytes}`);
      const entry = await app().downloadVoiceModel({
        fingerprint: model.fingerprint,
        name: downloads.name || model.name,
        model: downloads.model,
        index: downloads.index,
      });
      const listed = await listInstalled();
      installed = listed.find((item) => item.fingerprint === model.fingerprint) ?? entry;
    }
    check();
    log(`[App] 开始下载源歌并本机转换 song track=${track.id}`);
    const source = await app().prepareCloudSong(token, track);
    check();
    const job = await app().convertSongVoice(
      {
        songId: source.id,
        voiceModelId: installed.id,
        // the result is named after the model as the user picked it, not after its file
        voiceModelName: model.name,
        device: settings.device,
        ...conversionParams(settings),
      },
      () => localCancel || !alive(),
    );
    if (!job || job.status === 'cancelled') throw new Error(CANCELLED_TEXT);
    if (job.status !== 'succeeded') throw new Error(job.errorMessage || TEXTS.localFailed);
    check();

    // Written before the charge is asked for: a charge whose answer is lost still leaves the
    // paid result retrievable, with everything its retry needs after a restart.
    const record: PendingImport = {
      kind: 'local',
      generationId,
      userId: road.userId,
      localJobId: job.jobId,
      sourceSongId: source.id,
      voiceModelId: installed.id,
      voiceModelName: model.name,
      voiceModelFingerprint: model.fingerprint,
      cloudTrackId: track.id,
      outputAudioPath: job.outputAudioPath ?? null,
      outputHarmonyPath: job.outputHarmonyPath ?? null,
      charged: false,
      trackTitle: track.title,
      failedAt: Date.now(),
      lastError: '',
    };
    recordPendingImport(record);
    refreshPending();
    log(`[App] 本机转换成功，开始 commit generationId=${generationId}`);
    let charge;
    try {
      charge = await commitGeneration(token, generationId, {
        cloudTrackId: track.id,
        voiceModelFingerprint: model.fingerprint,
        voiceModelName: model.name,
      });
    } catch (error) {
      if (isRefusal(error)) removePendingImport(generationId);
      else updatePendingImport(generationId, { failedAt: Date.now(), lastError: textOf(error, '扣费结果未知') });
      refreshPending();
      throw error;
    }
    updatePendingImport(generationId, { charged: true });
    // signed out while the charge was on its way: the result stays in the ledger for its account
    if (!alive()) throw new RoadStopped();

    let written: JobRecord;
    try {
      written = await app().commitRvcJob(job.jobId, generationId, token, recoveryOf(record));
    } catch (error) {
      const text = textOf(error, '写入歌单失败');
      recordPendingImport({ ...record, charged: true, failedAt: Date.now(), lastError: text });
      refreshPending();
      throw new Error(`${text}${TEXTS.charged}`);
    }
    removePendingImport(generationId);
    refreshPending();
    if (!alive()) throw new RoadStopped();
    if (written.song) host().highlightSong(written.song.id);
    app().applyCloudGenerationCount(charge.cloudTrackId, charge.generationCount);
    await host().refreshCredits(token);
    if (!alive()) throw new RoadStopped();
    log(`[App] 本机转换完成 cost=${charge.cost} free=${charge.isFree}`);
    set({ selectedCloudTrack: null, detailOpen: false, dismissedJobId: '', quote: null });
    host().showWorks();
    host().notify(chargedNotice(charge.isFree, charge.cost));
    set({ convertRuntime: null, localGenerationId: '' });
  } catch (error) {
    if (error instanceof RoadStopped || !alive()) throw new RoadStopped();
    const raw = textOf(error, TEXTS.localFailed);
    const cancelled = raw === CANCELLED_TEXT;
    const shown = withRunLogHint(raw);
    const storeJob = app().rvcJob;
    const reportId = get().localGenerationId;
    if (token && reportId) {
      reportGenerationProgress(token, reportId, {
        status: cancelled ? 'cancelled' : 'failed',
        progress: storeJob?.progress ?? 0,
        message: shown,
        error: cancelled ? null : shown,
        localJobId: localJobIdOf(storeJob),
      }).catch((reportError) => log(`[App] 本机终态回写失败: ${messageOf(reportError)}`));
    }
    set({ localGenerationId: '' });
    if (cancelled) {
      useAppStore.setState({ rvcLoading: false });
    } else {
      log(`[App] 本机转换失败: ${raw}`);
      set({ quoteError: shown });
      useAppStore.setState({
        rvcLoading: false,
        rvcJob: {
          ...blankJob(storeJob?.jobId || 'local-failed', 'failed', storeJob?.progress ?? 0, shown),
          errorMessage: shown,
        },
      });
    }
    throw new Error(shown);
  }
}

function recoveryOf(record: PendingImport) {
  return {
    sourceSongId: record.sourceSongId,
    voiceModelId: record.voiceModelId,
    voiceModelName: record.voiceModelName,
    outputAudioPath: record.outputAudioPath ?? '',
    outputHarmonyPath: record.outputHarmonyPath ?? null,
  };
}

/** Progress reports of the local road: at most one per status every 2 s, terminal ones at once. */
function reportLocalProgress(job: JobRecord | null): void {
  const convert = get();
  const token = host().accessToken();
  const generationId = convert.localGenerationId;
  if (convert.convertRuntime !== 'local' || !token || !generationId || !job || job.status === 'succeeded') return;
  const now = Date.now();
  const terminal = job.status === 'failed' || job.status === 'cancelled';
  if (!terminal && job.status === lastReport.status && now - lastReport.reportedAt < REPORT_INTERVAL_MS) return;
  lastReport = { reportedAt: now, status: job.status, progress: job.progress };
  reportGenerationProgress(token, generationId, {
    status: job.status,
    progress: job.progress,
    message: job.message,
    error: job.errorMessage,
    localJobId: localJobIdOf(job),
  }).catch((error) => log(`[App] 本机进度回写失败: ${messageOf(error)}`));
}

// ---- cancel ----

export async function cancelConversion(): Promise<void> {
  const convert = get();
  if (convert.convertRuntime === 'local') return cancelLocal();
  if (convert.remoteGenerationId || convert.convertRuntime === 'cloud') return cancelCloud();
}

async function cancelCloud(): Promise<void> {
  cloudCancel = true;
  const token = host().accessToken();
  const generationId = get().remoteGenerationId;
  if (!token || !generationId) {
    set({ cloudBusy: false });
    return;
  }
  try {
    const answer = await cancelGeneration(token, generationId);
    set({ cloudJob: generationToJob(answer), quoteError: '' });
  } catch (error) {
    set({ quoteError: textOf(error, TEXTS.cancelFailed) });
  } finally {
    set({ cloudBusy: false });
  }
}

async function cancelLocal(): Promise<void> {
  localCancel = true;
  const job = app().rvcJob;
  const token = host().accessToken();
  const generationId = get().localGenerationId;
  const sendReport = (progress: number, localJobId?: string) => {
    if (!token || !generationId) return;
    reportGenerationProgress(token, generationId, {
      status: 'cancelled',
      progress,
      message: CANCELLED_TEXT,
      ...(localJobId ? { localJobId } : {}),
    }).catch((error) => log(`[App] 本机取消回写失败: ${messageOf(error)}`));
  };
  if (!job?.jobId || job.jobId === 'creating' || job.jobId.startsWith('download-')) {
    // Nothing reached the conversion service yet. The card shows "cancelled" from now on; a job
    // the service still creates is cancelled as soon as it exists (the store's job action).
    useAppStore.setState({ rvcLoading: false, rvcJob: blankJob(job?.jobId || 'local-cancelled', 'cancelled', 0, CANCELLED_TEXT) });
    sendReport(0);
    set({ localGenerationId: '' });
    return;
  }
  try {
    await app().cancelRvcJob(job.jobId);
    sendReport(job.progress ?? 0, job.jobId);
    set({ localGenerationId: '', quoteError: '' });
  } catch (error) {
    set({ quoteError: textOf(error, TEXTS.cancelFailed) });
  }
}

// ---- sign-out ----

/** Any sign-out or account switch: the running road stops where it is and the context starts over. */
export function resetConversion(): void {
  epoch += 1;
  cloudCancel = true;
  localCancel = true;
  quotes.drop();
  probes.drop();
  locked = false;
  lastPushed = '';
  const job = app().rvcJob;
  if (get().convertRuntime === 'local' && isActiveJob(job) && localJobIdOf(job) && job!.jobId !== 'creating') {
    invokeCommand('rvc_cancel_job', { jobId: job!.jobId }).catch(() => undefined);
  }
  set(initialConvertFields());
  useAppStore.setState({ rvcJob: null, rvcLoading: false });
}

// ---- pending imports ----

export function loadPendingImports(): void {
  refreshPending();
}

/** Retries a pending import: never a new conversion, never a second charge. */
export async function retryPendingImport(record: PendingImport): Promise<void> {
  const token = host().accessToken();
  if (!token) {
    host().notify(TEXTS.retrySignIn);
    return;
  }
  if (!takeLock()) {
    host().notify(TEXTS.retryBusy);
    return;
  }
  const road = epoch;
  const alive = () => road === epoch;
  host().notify(TEXTS.retrying);
  try {
    let song: Song | null;
    let notice: string;
    if (record.kind === 'local' && record.localJobId) {
      song = await retryLocal(token, record, alive);
      notice = TEXTS.retriedLocal;
    } else if (record.kind === 'cloud' && record.outputFile?.url) {
      song = await retryCloud(token, record, alive);
      notice = TEXTS.retriedCloud;
    } else {
      throw new Error(TEXTS.incomplete);
    }
    if (!alive()) return;
    removePendingImport(record.generationId);
    if (song) host().highlightSong(song.id);
    host().showWorks();
    host().notify(notice);
  } catch (error) {
    if (!alive() || error instanceof RoadStopped) return;
    const text = textOf(error, TEXTS.retryFailed);
    host().notify(text);
    if (!(error instanceof UnpaidRecord)) recordPendingImport({ ...record, lastError: text, failedAt: Date.now() });
  } finally {
    if (alive()) refreshPending();
    releaseLock(road);
  }
}

/** The cloud refused the charge of a record whose charge was never confirmed: there is nothing to import. */
class UnpaidRecord extends Error {}

async function retryLocal(token: string, record: PendingImport, alive: () => boolean): Promise<Song | null> {
  if (record.charged === false) {
    // The charge's answer never came: ask again. The cloud charges a generation once, so this
    // either confirms the earlier charge or makes the one charge of this result.
    try {
      await commitGeneration(token, record.generationId, {
        cloudTrackId: record.cloudTrackId ?? 0,
        voiceModelFingerprint: record.voiceModelFingerprint ?? '',
        voiceModelName: record.voiceModelName,
      });
    } catch (error) {
      if (!isRefusal(error)) throw error;
      removePendingImport(record.generationId);
      throw new UnpaidRecord(textOf(error, TEXTS.retryFailed));
    }
    updatePendingImport(record.generationId, { charged: true });
    record = { ...record, charged: true };
  }
  if (!alive()) throw new RoadStopped();
  const commit = (sourceSongId: string) =>
    app().commitRvcJob(record.localJobId!, record.generationId, token, recoveryOf({ ...record, sourceSongId }));
  try {
    return (await commit(record.sourceSongId)).song;
  } catch (error) {
    // After a restart the source song is no longer known: fetch it into the cache again.
    if (messageOf(error) !== '歌曲不存在' || !record.cloudTrackId) throw error;
  }
  const source = await fetchSourceSong(token, record);
  if (!alive()) throw new RoadStopped();
  return (await commit(source.id)).song;
}

async function fetchSourceSong(token: string, record: PendingImport): Promise<Song> {
  const id = record.cloudTrackId!;
  const loaded = app().cloudTracks.find((track) => track.id === id);
  const track =
    loaded ??
    ({ id, title: record.trackTitle || '云端歌曲', artist: '', folderName: `cloud-${id}` } as unknown as CloudTrack);
  try {
    return await app().prepareCloudSong(token, track);
  } catch {
    throw new Error(TEXTS.noSource);
  }
}

async function retryCloud(token: string, record: PendingImport, alive: () => boolean): Promise<Song | null> {
  let sourceSongId = record.sourceSongId;
  if (!sourceSongId && record.cloudTrackId) {
    sourceSongId = (await fetchSourceSong(token, record)).id;
    if (!alive()) throw new RoadStopped();
  }
  if (!sourceSongId) throw new Error(TEXTS.noSource);
  const output = record.outputFile!;
  const job = await importCloudResult(token, {
    generationId: record.generationId,
    sourceSongId,
    voiceModelId: record.voiceModelId,
    voiceModelName: record.voiceModelName,
    outputFile: { ...output, fileName: output.fileName || 'converted-vocal.wav' },
  });
  return job.song;
}

export function ignorePendingImport(record: PendingImport): void {
  removePendingImport(record.generationId);
  refreshPending();
  host().notify(TEXTS.ignored);
}

// ---- requests of the conversion window ----

export interface ConvertRequest {
  type?: string;
  trackId?: unknown;
  voiceModelId?: string;
  settings?: ConvertSettings;
  track?: CloudTrack | null;
}

export function handleConvertRequest(payload: unknown): void {
  if (!payload || typeof payload !== 'object') return;
  const request = payload as ConvertRequest;
  switch (request.type) {
    case 'open-detail':
      set({ detailOpen: true });
      void pushConvertStateToWindow(true);
      return;
    case 'close-detail':
      closeDetail();
      return;
    case 'refresh-models':
      void loadVoiceModels({ silent: false });
      return;
    case 'cancel':
      void cancelConversion();
      return;
    case 'prepare-quote':
    case 'convert': {
      const wanted = String(request.trackId ?? '');
      const selected = get().selectedCloudTrack;
      const track =
        request.track && String(request.track.id) === wanted
          ? request.track
          : selected && String(selected.id) === wanted
            ? selected
            : null;
      if (!track) return;
      if (track !== selected) set({ selectedCloudTrack: track });
      if (request.type === 'prepare-quote') void prepareQuote(track, request.voiceModelId ?? '');
      else if (request.settings) convert(track, request.settings).catch(() => undefined);
      return;
    }
    default:
  }
}

// ---- wiring ----

let installed: (() => void) | null = null;

/** Progress reports and the state push follow the stores; installed once by the main window. */
export function installConversionFlow(): () => void {
  if (installed) return installed;
  const stops = [
    useAppStore.subscribe((state, previous) => {
      if (state.rvcJob !== previous.rvcJob) reportLocalProgress(state.rvcJob);
    }),
  ];
  if (isDesktop()) {
    const push = () => void pushConvertStateToWindow();
    stops.push(useConvertStore.subscribe(push), useAppStore.subscribe(push));
    void pushConvertStateToWindow(true);
  }
  installed = () => {
    stops.forEach((stop) => stop());
    installed = null;
  };
  return installed;
}
