// The cloud API of browser preview mode: module-level state that lives until
// the page reloads, answering every operation but sign-in.

import { PREVIEW_PASSWORD } from '../config';
import { CloudApiError } from './errors';
import type {
  AuthSession,
  AvatarUploadTicket,
  CloudCategory,
  CloudGeneration,
  CloudMessage,
  CloudTrack,
  CloudTrackDownloads,
  CloudVoiceModel,
  ConversionHealth,
  CreditAccount,
  CreditLogEntry,
  GenerationCommit,
  GenerationQuote,
  KaraokePricing,
  MessageSummary,
  Paged,
  PosterCapabilities,
  PosterTask,
  PricingTier,
  StemName,
  UserProfile,
  VoiceModelDownloads,
} from './types';

const apiError = (message: string, status: number) => new CloudApiError(message, status);

const BASE_UNIT_PRICE = 25;
const MONTHLY_CAP = 5000;
const TIERS: PricingTier[] = [
  { threshold: 200, unitPrice: 20, discountLabel: '8折' },
  { threshold: 500, unitPrice: 17.5, discountLabel: '7折' },
];
const POSTER_COST = 16;
const MOCK_TOKEN = 'mock-preview-access-token';
const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

export const MOCK_VOICE_FINGERPRINT = 'a'.repeat(64);

const CATEGORIES: CloudCategory[] = [
  ['pop', '流行', 10],
  ['rnb', 'R&B', 20],
  ['love_song', '情歌', 30],
  ['rap', 'Rap', 40],
  ['high_energy', '高燃', 50],
  ['sad_song', '苦情歌', 60],
].map(([code, label, sortOrder], index) => ({
  id: index + 1,
  code: code as string,
  value: code as string,
  label: label as string,
  sortOrder: sortOrder as number,
  status: true,
}));

type DemoTrack = Pick<
  CloudTrack,
  'id' | 'title' | 'artist' | 'folderName' | 'isRecommended' | 'generationCount' | 'categoryCodes'
> & { durationSeconds: number };

const round1 = (value: number) => Math.round(value * 10) / 10;
const iso = (ms: number) => new Date(ms).toISOString();

function billingMonth(ms: number): string {
  const date = new Date(ms);
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}`;
}

function escapeXml(text: string): string {
  return text.replace(/[<>&"']/g, (char) => `&#${char.charCodeAt(0)};`);
}

interface MockCloudState {
  loadedAt: number;
  balance: number;
  logs: CreditLogEntry[];
  logSeq: number;
  idSeq: number;
  tracks: DemoTrack[];
  messages: CloudMessage[];
  lastReadAt: number | null;
  clearedAt: number | null;
  freeKeys: Set<string>;
  quotes: Map<string, GenerationQuote>;
  generations: Map<string, CloudGeneration>;
  committed: Map<string, GenerationCommit>;
  posterTasks: Map<string, PosterTask>;
  posterCharged: Set<string>;
  password: string;
  profile: UserProfile;
  avatarPreview: string;
}

function seed(): MockCloudState {
  const now = Date.now();
  return {
    loadedAt: now,
    balance: 360,
    logs: [
      {
        id: 'mock-log-1',
        amount: 100,
        balance: 360,
        reason: 'redeem_code',
        remark: '兑换码充值',
        toolName: '',
        createdAt: iso(now - 2 * HOUR),
      },
    ],
    logSeq: 1,
    idSeq: 0,
    tracks: [
      { id: 101, title: '晚风里的歌', artist: '林夏', folderName: '晚风里的歌-林夏', isRecommended: true, generationCount: 128, categoryCodes: ['pop', 'love_song'], durationSeconds: 229 },
      { id: 102, title: '星河小站', artist: '周野', folderName: '星河小站-周野', isRecommended: false, generationCount: 342, categoryCodes: ['rnb'], durationSeconds: 201 },
      { id: 103, title: '夏日汽水', artist: '白榆', folderName: '夏日汽水-白榆', isRecommended: true, generationCount: 57, categoryCodes: ['high_energy', 'rap'], durationSeconds: 188 },
      { id: 104, title: '雨夜独白', artist: '顾北', folderName: '雨夜独白-顾北', isRecommended: false, generationCount: 96, categoryCodes: ['sad_song', 'love_song'], durationSeconds: 247 },
    ],
    messages: [
      { id: 'mock-msg-3', title: '新歌上线', content: '曲库新增了 4 首演示歌曲，快去试听吧。', publishedAt: iso(now - 45 * MINUTE) },
      { id: 'mock-msg-2', title: '积分活动', content: '本月付费生成满 200 积分即可享受 8 折。', publishedAt: iso(now - 26 * HOUR) },
      { id: 'mock-msg-1', title: '欢迎使用 Moravel', content: '这是浏览器预览模式的演示消息。', publishedAt: iso(now - 3 * 24 * HOUR) },
    ],
    lastReadAt: null,
    clearedAt: null,
    freeKeys: new Set(),
    quotes: new Map(),
    generations: new Map(),
    committed: new Map(),
    posterTasks: new Map(),
    posterCharged: new Set(),
    password: PREVIEW_PASSWORD,
    profile: {
      id: 1,
      firstName: '',
      lastName: '',
      displayName: '预览用户',
      username: 'preview',
      email: 'preview@example.invalid',
      phoneNumber: '13800000000',
      status: 'active',
      role: 'user',
      avatarUrl: null,
      createdAt: iso(now - 30 * 24 * HOUR),
      updatedAt: iso(now),
    },
    avatarPreview: '',
  };
}

let state = seed();

/** Starts the mock over (the page-reload equivalent). */
export function resetCloudMock(): void {
  state = seed();
}

/** Replaces the server messages (preview test hook). */
export function seedMockMessages(messages: CloudMessage[]): void {
  state.messages = messages.map((message) => ({ ...message }));
  state.lastReadAt = null;
  state.clearedAt = null;
}

/** The cloud library becomes `count` generated tracks, ids 1001 on, categories in turn (preview test hook). */
export function seedMockTracks(count: number): void {
  state.tracks = Array.from({ length: count }, (_, index) => {
    const n = index + 1;
    const category = CATEGORIES[index % CATEGORIES.length]!;
    return {
      id: 1000 + n,
      title: `云端歌曲 ${n}`,
      artist: `歌手 ${(index % 9) + 1}`,
      folderName: `cloud-song-${n}`,
      isRecommended: n % 3 === 0,
      generationCount: (n * 7919) % 50_000,
      categoryCodes: [category.code],
      durationSeconds: 180 + (n % 60),
    };
  });
}

/** Sets the credit balance (preview test hook). */
export function seedMockBalance(balance: number): void {
  state.balance = balance;
}

function freshId(prefix: string): string {
  state.idSeq += 1;
  return `${prefix}-${Date.now().toString(36)}-${state.idSeq}`;
}

function addLog(amount: number, reason: string, remark: string, toolName = ''): void {
  state.logSeq += 1;
  state.logs.unshift({
    id: `mock-log-${state.logSeq}`,
    amount: round1(amount),
    balance: state.balance,
    reason,
    remark,
    toolName,
    createdAt: iso(Date.now()),
  });
}

export function pricing(): KaraokePricing {
  const month = billingMonth(Date.now());
  const paid = round1(
    state.logs
      .filter((entry) => entry.reason === 'karaoke_generation_success' && billingMonth(Date.parse(entry.createdAt)) === month)
      .reduce((sum, entry) => sum - entry.amount, 0),
  );
  const inForce = [...TIERS].reverse().find((tier) => tier.threshold <= paid) ?? null;
  const unitPrice = inForce ? inForce.unitPrice : BASE_UNIT_PRICE;
  const next = TIERS.find((tier) => tier.threshold > paid) ?? null;
  return {
    billingMonth: month,
    paidConsumption: paid,
    baseUnitPrice: BASE_UNIT_PRICE,
    monthlyCap: MONTHLY_CAP,
    unitPrice,
    currentDiscountRate: Math.round((unitPrice / BASE_UNIT_PRICE) * 100) / 100,
    currentDiscountLabel: inForce ? inForce.discountLabel : '原价',
    tiers: TIERS.map((tier) => ({ ...tier })),
    nextTier: next ? { ...next, remainingPaidConsumption: round1(next.threshold - paid) } : null,
  };
}

const freeKey = (trackId: number, fingerprint: string) => `${trackId}:${fingerprint}`;

/** Charges a karaoke generation once per track and voice model; later ones are free. */
function chargeGeneration(trackId: number, fingerprint: string, modelName: string): void {
  const key = freeKey(trackId, fingerprint);
  if (state.freeKeys.has(key)) return;
  const cost = pricing().unitPrice;
  state.balance = round1(state.balance - cost);
  state.freeKeys.add(key);
  const track = state.tracks.find((item) => item.id === trackId);
  if (track) track.generationCount += 1;
  addLog(-cost, 'karaoke_generation_success', modelName);
}

function stems(withUrls: boolean): Record<StemName, { fileName: string; sizeBytes: number; mimeType: string; url?: string }> {
  const file = (fileName: string, sizeBytes: number, mimeType: string, url: string) =>
    withUrls ? { fileName, sizeBytes, mimeType, url } : { fileName, sizeBytes, mimeType };
  return {
    accompaniment: file('伴奏.wav', 12_000_000, 'audio/wav', 'mock://accompaniment'),
    vocal: file('人声.wav', 11_000_000, 'audio/wav', 'mock://vocal'),
    harmony: file('和声.wav', 4_500_000, 'audio/wav', 'mock://harmony'),
    lyrics: file('歌词.lrc', 256, 'text/plain', 'mock://lyrics'),
  };
}

function toCloudTrack(track: DemoTrack): CloudTrack {
  return {
    ...track,
    categoryCodes: [...track.categoryCodes],
    categories: CATEGORIES.filter((category) => track.categoryCodes.includes(category.code)),
    status: 'active',
    hasLyrics: true,
    tracks: stems(false) as CloudTrack['tracks'],
    updatedAt: iso(state.loadedAt),
  };
}

// ---- account ----

export async function registerAccount(payload: { phoneNumber: string; password: string }): Promise<AuthSession> {
  const phone = payload.phoneNumber.trim();
  return {
    accessToken: MOCK_TOKEN,
    user: {
      id: 2,
      displayName: phone,
      username: `u${phone}`,
      email: `${phone}@example.invalid`,
      phoneNumber: phone,
      status: 'active',
      role: 'user',
      avatarUrl: null,
    },
  };
}

export async function getMyProfile(): Promise<UserProfile> {
  return { ...state.profile };
}

export async function updateMyProfile(payload: { displayName: string }): Promise<UserProfile> {
  state.profile = { ...state.profile, displayName: payload.displayName.trim(), updatedAt: iso(Date.now()) };
  return { ...state.profile };
}

export async function changeMyPassword(payload: { currentPassword: string; newPassword: string }): Promise<null> {
  if (payload.currentPassword !== state.password) throw apiError('当前密码不正确。', 401);
  const next = payload.newPassword.trim();
  if (next.length < 8) throw apiError('新密码至少需要 8 位。', 400);
  state.password = next;
  return null;
}

/** The auth store hands over the picked image's preview before an avatar upload. */
export function setMockAvatarPreview(url: string): void {
  state.avatarPreview = url;
}

export async function requestAvatarUploadUrl(payload: { contentType: string }): Promise<AvatarUploadTicket> {
  const now = Date.now();
  return {
    uploadUrl: 'mock://avatar-upload',
    objectKey: `user-avatars/mock/${now}.png`,
    contentType: payload.contentType,
    maxBytes: 2 * 1024 * 1024,
    expiresIn: 600,
    expiresAt: iso(now + 10 * MINUTE),
  };
}

export async function confirmAvatarUpload(): Promise<UserProfile> {
  state.profile = { ...state.profile, avatarUrl: state.avatarPreview || null };
  return { ...state.profile };
}

// ---- cloud music ----

export async function listCloudCategories(): Promise<{ items: CloudCategory[] }> {
  return { items: CATEGORIES.map((category) => ({ ...category })) };
}

export async function listCloudTracks(query: {
  page?: number;
  pageSize?: number;
  sort?: string;
  keyword?: string;
  categoryCodes?: string[];
  recommended?: boolean;
}): Promise<Paged<CloudTrack>> {
  const keyword = (query.keyword ?? '').trim().toLowerCase();
  const codes = query.categoryCodes ?? [];
  let items = state.tracks.filter((track) => {
    if (query.recommended !== undefined && track.isRecommended !== query.recommended) return false;
    if (keyword && !`${track.title}${track.artist}${track.folderName}`.toLowerCase().includes(keyword)) return false;
    if (codes.length && !track.categoryCodes.some((code) => codes.includes(code))) return false;
    return true;
  });
  items = [...items].sort((a, b) =>
    query.sort === 'hot' ? b.generationCount - a.generationCount || b.id - a.id : b.id - a.id,
  );
  const pageSize = Math.max(1, Math.trunc(query.pageSize ?? 20) || 1);
  const total = items.length;
  const totalPages = Math.max(1, Math.ceil(total / pageSize));
  const page = Math.min(totalPages, Math.max(1, Math.trunc(query.page ?? 1) || 1));
  return {
    items: items.slice((page - 1) * pageSize, page * pageSize).map(toCloudTrack),
    page,
    pageSize,
    total,
    totalPages,
  };
}

export async function getCloudTrackDownloads(id: number): Promise<CloudTrackDownloads> {
  const track = state.tracks.find((item) => item.id === Number(id));
  if (!track) throw apiError('曲目不存在', 404);
  return {
    id: track.id,
    title: track.title,
    artist: track.artist,
    expiresAt: iso(Date.now() + 15 * MINUTE),
    tracks: stems(true) as CloudTrackDownloads['tracks'],
    lyricsText: '[00:00.00]歌词预览\n[00:08.50]跟随伴奏开始演唱',
  };
}

export async function listCloudVoiceModels(): Promise<{ items: CloudVoiceModel[] }> {
  return {
    items: [
      {
        id: MOCK_VOICE_FINGERPRINT,
        fingerprint: MOCK_VOICE_FINGERPRINT,
        name: 'Nabric默认音色',
        modelFileName: 'default-voice.pth',
        modelPath: '',
        indexPath: null,
      },
    ],
  };
}

export async function getConversionHealth(): Promise<ConversionHealth> {
  return { status: 'online', latencyMs: 0, checkedAt: iso(Date.now()), message: 'mock online' };
}

export async function getVoiceModelDownloads(fingerprint: string): Promise<VoiceModelDownloads> {
  const fileName = `${fingerprint}.pth`;
  return {
    fingerprint,
    name: 'Nabric默认音色',
    expiresAt: iso(Date.now() + 15 * MINUTE),
    model: { fileName, sizeBytes: 0, url: `mock://voice-model/${fileName}` },
    index: null,
  };
}

// ---- generations ----

export async function prepareGeneration(payload: {
  cloudTrackId: number;
  voiceModelFingerprint: string;
  voiceModelName: string;
}): Promise<GenerationQuote> {
  const karaoke = pricing();
  const isFree = state.freeKeys.has(freeKey(payload.cloudTrackId, payload.voiceModelFingerprint));
  const cost = isFree ? 0 : karaoke.unitPrice;
  let blockedReason: string | null = null;
  if (!isFree && karaoke.paidConsumption + cost > karaoke.monthlyCap) blockedReason = '本月 K 歌付费生成积分已达上限。';
  else if (!isFree && state.balance < cost) blockedReason = `积分余额不足，本次生成需要 ${cost} 积分。`;
  const track = state.tracks.find((item) => item.id === payload.cloudTrackId);
  const quote: GenerationQuote = {
    generationId: freshId('mock-gen'),
    cloudTrackId: payload.cloudTrackId,
    trackTitle: track?.title ?? '',
    trackArtist: track?.artist ?? '',
    voiceModelFingerprint: payload.voiceModelFingerprint,
    voiceModelName: payload.voiceModelName,
    isFree,
    cost,
    balance: state.balance,
    canGenerate: blockedReason === null,
    blockedReason,
    expiresAt: iso(Date.now() + 2 * HOUR),
    karaoke,
  };
  state.quotes.set(quote.generationId, quote);
  return quote;
}

export async function createGeneration(payload: {
  generationId: string;
  cloudTrackId: number;
  voiceModelId: string;
}): Promise<CloudGeneration> {
  const quote = state.quotes.get(payload.generationId);
  const fingerprint = quote?.voiceModelFingerprint ?? payload.voiceModelId;
  const track = state.tracks.find((item) => item.id === payload.cloudTrackId);
  const generation: CloudGeneration = {
    generationId: freshId('mock-gen'),
    cloudTrackId: payload.cloudTrackId,
    status: 'running',
    progress: 8,
    message: '正在创建转换任务',
    errorMessage: null,
    rvcJobId: 'mock-rvc',
    queuePosition: null,
    voiceModelFingerprint: fingerprint,
    voiceModelName: quote?.voiceModelName ?? '',
    isFree: state.freeKeys.has(freeKey(payload.cloudTrackId, fingerprint)),
    cost: quote?.cost ?? pricing().unitPrice,
    generationCount: track?.generationCount ?? 0,
    result: null,
  };
  state.generations.set(generation.generationId, generation);
  return { ...generation };
}

function requireGeneration(id: string): CloudGeneration {
  const generation = state.generations.get(id);
  if (!generation) throw apiError('生成任务不存在', 404);
  return generation;
}

export async function getGeneration(id: string): Promise<CloudGeneration> {
  const generation = requireGeneration(id);
  if (generation.status === 'running') {
    const step = generation.progress < 30 ? 12 : generation.progress < 84 ? 14 : 8;
    generation.progress = Math.min(100, generation.progress + step);
    generation.message = '正在转换人声';
    if (generation.progress >= 100) {
      generation.status = 'succeeded';
      generation.message = '转换完成';
      generation.result = {
        url: 'mock://converted-vocal',
        objectKey: 'mock/converted-vocal.wav',
        fileName: 'converted-vocal.wav',
        sizeBytes: 10_000_000,
        mimeType: 'audio/wav',
      };
      if (!generation.isFree) {
        chargeGeneration(generation.cloudTrackId, generation.voiceModelFingerprint, generation.voiceModelName);
      }
      generation.generationCount = state.tracks.find((item) => item.id === generation.cloudTrackId)?.generationCount ?? 0;
    }
  }
  return { ...generation };
}

export async function cancelGeneration(id: string): Promise<CloudGeneration> {
  const generation = requireGeneration(id);
  Object.assign(generation, { status: 'cancelled', progress: 100, message: '任务已取消' });
  return { ...generation };
}

export async function commitGeneration(id: string): Promise<GenerationCommit> {
  const done = state.committed.get(id);
  if (done) return { ...done };
  // a local conversion commits its quote: no generation was created in the cloud
  const quote = state.quotes.get(id);
  const generation = quote && !state.generations.has(id) ? quote : requireGeneration(id);
  chargeGeneration(generation.cloudTrackId, generation.voiceModelFingerprint, generation.voiceModelName);
  const commit: GenerationCommit = {
    generationId: id,
    cloudTrackId: generation.cloudTrackId,
    voiceModelFingerprint: generation.voiceModelFingerprint,
    voiceModelName: generation.voiceModelName,
    isFree: generation.isFree,
    cost: generation.isFree ? 0 : generation.cost,
    balance: state.balance,
    karaoke: pricing(),
    generationCount: state.tracks.find((item) => item.id === generation.cloudTrackId)?.generationCount ?? 0,
  };
  state.committed.set(id, commit);
  return { ...commit };
}

export async function reportGenerationProgress(
  id: string,
  payload: { status: string; progress: number; message?: string },
): Promise<{ generationId: string; status: string; progress: number; message: string }> {
  return { generationId: id, status: payload.status, progress: payload.progress, message: payload.message ?? '' };
}

// ---- credits ----

export async function getCreditAccount(): Promise<CreditAccount> {
  return { balance: state.balance, updatedAt: iso(Date.now()), karaoke: pricing() };
}

export async function listCreditLogs(pageSize = 20): Promise<Paged<CreditLogEntry>> {
  const size = Math.max(1, Math.trunc(pageSize) || 20);
  return {
    items: state.logs.slice(0, size).map((entry) => ({ ...entry })),
    page: 1,
    pageSize: size,
    total: state.logs.length,
    totalPages: 1,
  };
}

export async function redeemCreditCode(): Promise<{ amount: number; balance: number }> {
  state.balance = round1(state.balance + 100);
  addLog(100, 'redeem_code', '兑换码充值');
  return { amount: 100, balance: state.balance };
}

// ---- messages ----

function visibleMessages(): CloudMessage[] {
  return state.messages
    .filter((message) => state.clearedAt === null || Date.parse(message.publishedAt) > state.clearedAt)
    .sort((a, b) => Date.parse(b.publishedAt) - Date.parse(a.publishedAt));
}

function summary(): MessageSummary {
  const visible = visibleMessages();
  const seen = Math.max(state.lastReadAt ?? -Infinity, state.clearedAt ?? -Infinity);
  const unreadCount = visible.filter((message) => Date.parse(message.publishedAt) > seen).length;
  return {
    unreadCount,
    hasUnread: unreadCount > 0,
    lastReadAt: state.lastReadAt === null ? null : iso(state.lastReadAt),
    clearedAt: state.clearedAt === null ? null : iso(state.clearedAt),
    latestMessageId: visible[0]?.id ?? null,
    latestPublishedAt: visible[0]?.publishedAt ?? null,
  };
}

function newestMessageTime(): number | null {
  const newest = state.messages.reduce((max, message) => Math.max(max, Date.parse(message.publishedAt)), -Infinity);
  return Number.isFinite(newest) ? newest : null;
}

export async function getMessageSummary(): Promise<MessageSummary> {
  return summary();
}

export async function listMessages(): Promise<Paged<CloudMessage> & { summary: MessageSummary }> {
  const items = visibleMessages();
  return { items, page: 1, pageSize: 20, total: items.length, totalPages: 1, summary: summary() };
}

export async function markMessagesRead(lastReadAt?: string | null): Promise<MessageSummary> {
  const given = lastReadAt ? Date.parse(lastReadAt) : NaN;
  state.lastReadAt = Number.isFinite(given) ? given : (newestMessageTime() ?? Date.now());
  return summary();
}

export async function clearMessages(): Promise<MessageSummary> {
  const time = newestMessageTime() ?? Date.now();
  state.lastReadAt = time;
  state.clearedAt = time;
  return summary();
}

// ---- posters ----

export async function getPosterCapabilities(): Promise<PosterCapabilities> {
  return {
    available: true,
    credit_balance: state.balance,
    creditCost: POSTER_COST,
    imageChannels: [
      { id: 1, name: '默认渠道', isDefault: true },
      { id: 2, name: '备用渠道', isDefault: false },
    ],
    modes: { playlist: true, text_to_image: false, image_edit: false },
  };
}

export function posterImage(prompt: string): string {
  const firstLine = escapeXml((prompt.split('\n')[0] ?? '').slice(0, 60));
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#0b2a22"/><stop offset="1" stop-color="#00c77f"/></linearGradient></defs>` +
    `<rect width="1024" height="1024" fill="url(#g)"/>` +
    `<text x="512" y="440" text-anchor="middle" font-size="96" fill="#ffffff" font-family="sans-serif">Nabric歌单</text>` +
    `<text x="512" y="540" text-anchor="middle" font-size="44" fill="#d8fff0" font-family="sans-serif">Playlist Poster</text>` +
    `<text x="512" y="640" text-anchor="middle" font-size="30" fill="#ffffff" font-family="sans-serif">${firstLine}</text>` +
    `</svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

function advancePoster(task: PosterTask): void {
  if (task.status !== 'pending' && task.status !== 'running') return;
  task.status = 'running';
  task.progress = Math.min(100, task.progress + 34);
  if (task.progress >= 100) {
    task.status = 'succeeded';
    task.message = '图片生成完成';
    task.completed_at = iso(Date.now());
    task.result = { data: [{ url: posterImage(task.request.prompt) }] };
    if (!state.posterCharged.has(task.id)) {
      state.posterCharged.add(task.id);
      state.balance = round1(state.balance - POSTER_COST);
      addLog(-POSTER_COST, 'image_generation_success', '歌单制作', '歌单生成');
    }
  }
}

export async function createPosterImage(
  request: { prompt: string; size: string; quality: string; channelId?: number | string | null },
  edit: boolean,
): Promise<PosterTask> {
  if (state.balance < POSTER_COST) throw apiError(`积分余额不足，本次生成需要 ${POSTER_COST} 积分。`, 400);
  const id = freshId('mock-poster');
  const now = iso(Date.now());
  const task: PosterTask = {
    id,
    task_id: id,
    status: 'running',
    progress: 8,
    message: edit ? '已接收头像，正在生成封面' : '正在生成封面',
    error: null,
    result: null,
    request: {
      prompt: request.prompt,
      workflow: 'playlist',
      size: request.size,
      quality: request.quality,
      channelId: request.channelId ?? null,
    },
    gallery_hidden: false,
    created_at: now,
    started_at: now,
    completed_at: null,
  };
  state.posterTasks.set(id, task);
  return structuredClone(task);
}

export async function getPosterTask(id: string): Promise<PosterTask> {
  const task = state.posterTasks.get(id);
  if (!task) throw apiError('生成任务不存在', 404);
  advancePoster(task);
  return structuredClone(task);
}

export async function listPosterTasks(limit = 20): Promise<PosterTask[]> {
  const tasks = [...state.posterTasks.values()];
  tasks.forEach(advancePoster);
  // newest first; tasks of the same instant in reverse creation order
  return tasks
    .reverse()
    .sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at))
    .slice(0, Math.max(0, limit))
    .map((task) => structuredClone(task));
}
