// The interface's only road to the cloud API. Inside the shell every call is
// carried by the native proxy commands; in browser preview mode sign-in goes
// over the page's own network stack and every other operation answers from
// the in-page mock (cloudMock.ts).

import { invokeCommand, isDesktop } from '../bridge/bridge';
import { APP_VERSION, cloudApiBase } from '../config';
import { mock } from './previewCloud';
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
  MessageSummary,
  Paged,
  PosterCapabilities,
  PosterTask,
  UserProfile,
  VoiceModelDownloads,
} from './types';

export const CLIENT_HEADER = 'X-Nabric-Client';
export const CLIENT_ID = `moravel-desktop/${APP_VERSION}`;
export const CLOUD_API_ERROR_EVENT = 'nabric-cloud-api-error';
export const SESSION_CHANGED_EVENT = 'moravel-auth-session-changed';
export const CLOUD_NOTICE_EVENT = 'moravel-cloud-notice';

export { CloudApiError };

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
}

interface Envelope {
  code?: unknown;
  message?: unknown;
  data?: unknown;
}

function connectionFailure(): Error {
  return new Error(`云端服务连接失败：${cloudApiBase()}`);
}

/** The bearer token of an Authorization value ("" when there is none). */
export function tokenFromHeaders(headers: Record<string, string> | undefined): string {
  if (!headers) return '';
  const entry = Object.entries(headers).find(([name]) => name.toLowerCase() === 'authorization');
  if (!entry) return '';
  return entry[1].replace(/^bearer\s*/i, '');
}

/** The body as the proxy takes it: parsed JSON, null when blank, the text itself when not JSON. */
export function proxyBody(body: string | undefined): unknown {
  if (body === undefined || body.trim() === '') return null;
  try {
    return JSON.parse(body);
  } catch {
    return body;
  }
}

/** The message of a call refused because its token is not the window's session any more. */
export const STALE_SESSION_MESSAGE = '登录状态已变化，请重新操作';

let sessionToken: () => string = () => '';

/** The auth store, which keeps the window's session, tells the client where to read its token. */
export function setSessionTokenSource(source: () => string): void {
  sessionToken = source;
}

/**
 * A call that carries a token leaves the program only with the window's current
 * session: after a sign-out or an account switch an old token is refused here.
 */
export function requireCurrentToken(token: string): void {
  if (!token || token !== sessionToken()) throw new CloudApiError(STALE_SESSION_MESSAGE, 0);
}

/**
 * Judges a reply: resolves the envelope's data or throws the client's error.
 * `token` is the one the call carried ("" for none); the 401 listener uses it
 * to tell an expired session from an answer to a superseded one.
 */
export function judgeReply(status: number, body: unknown, token?: string): unknown {
  const envelope = body && typeof body === 'object' && !Array.isArray(body) ? (body as Envelope) : null;
  if (status >= 200 && status <= 299 && envelope && envelope.code === 0) return envelope.data;
  const message = envelope && typeof envelope.message === 'string' && envelope.message ? envelope.message : '';
  const code = envelope && typeof envelope.code === 'number' ? envelope.code : undefined;
  const error = new CloudApiError(message || `云端服务暂时不可用：${status}`, status, code);
  if (status === 401 || status === 403 || status === 429) {
    const detail: { status: number; message: string; token?: string } = { status, message: error.message };
    if (token !== undefined) detail.token = token;
    window.dispatchEvent(new CustomEvent(CLOUD_API_ERROR_EVENT, { detail }));
  }
  throw error;
}

function commandMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return '';
}

async function viaProxy(command: string, request: Record<string, unknown>): Promise<unknown> {
  let reply: { status?: unknown; body?: unknown };
  try {
    reply = (await invokeCommand(command, { request })) as { status?: unknown; body?: unknown };
  } catch (error) {
    const message = commandMessage(error);
    throw message ? new Error(message) : connectionFailure();
  }
  const status = typeof reply?.status === 'number' ? reply.status : 0;
  return judgeReply(status, reply?.body, typeof request.accessToken === 'string' ? request.accessToken : '');
}

/** The base of every JSON operation. */
export async function cloudRequest<T>(path: string, options: RequestOptions = {}): Promise<T> {
  const method = options.method ?? 'GET';
  const token = tokenFromHeaders(options.headers);
  if (isDesktop()) {
    return (await viaProxy('cloud_api_request', {
      method,
      path,
      accessToken: token,
      body: proxyBody(options.body),
    })) as T;
  }
  let response: Response;
  try {
    response = await fetch(`${cloudApiBase()}${path}`, {
      method,
      headers: { 'Content-Type': 'application/json', [CLIENT_HEADER]: CLIENT_ID, ...options.headers },
      body: options.body,
    });
  } catch {
    throw connectionFailure();
  }
  let body: unknown = undefined;
  try {
    body = JSON.parse(await response.text());
  } catch {
    body = undefined;
  }
  return judgeReply(response.status, body, token) as T;
}

export async function authorizedRequest<T>(token: string, path: string, options: RequestOptions = {}): Promise<T> {
  requireCurrentToken(token);
  return cloudRequest<T>(path, { ...options, headers: { Authorization: `Bearer ${token}`, ...options.headers } });
}

function jsonBody(value: unknown): RequestOptions['body'] {
  return JSON.stringify(value);
}

const get = <T>(token: string, path: string) => authorizedRequest<T>(token, path);
const send = <T>(token: string, method: string, path: string, body?: unknown) =>
  authorizedRequest<T>(token, path, { method, ...(body === undefined ? {} : { body: jsonBody(body) }) });

// ---- operations ----

export function loginAccount(payload: { account: string; password: string }): Promise<AuthSession> {
  return cloudRequest<AuthSession>('/open/v1/auth/login', { method: 'POST', body: jsonBody(payload) });
}

export function registerAccount(payload: { phoneNumber: string; password: string }): Promise<AuthSession> {
  if (!isDesktop()) return mock.registerAccount(payload);
  return cloudRequest<AuthSession>('/open/v1/auth/register', { method: 'POST', body: jsonBody(payload) });
}

export function getMyProfile(token: string): Promise<UserProfile> {
  if (!isDesktop()) return mock.getMyProfile();
  return get(token, '/open/v1/users/me');
}

export function updateMyProfile(token: string, payload: { displayName: string }): Promise<UserProfile> {
  if (!isDesktop()) return mock.updateMyProfile(payload);
  return send(token, 'PATCH', '/open/v1/users/me', payload);
}

export function changeMyPassword(token: string, payload: { currentPassword: string; newPassword: string }): Promise<unknown> {
  if (!isDesktop()) return mock.changeMyPassword(payload);
  return send(token, 'POST', '/open/v1/users/me/password', payload);
}

export function requestAvatarUploadUrl(
  token: string,
  payload: { contentType: string; contentLength: number },
): Promise<AvatarUploadTicket> {
  if (!isDesktop()) return mock.requestAvatarUploadUrl(payload);
  return send(token, 'POST', '/open/v1/users/me/avatar/upload-url', payload);
}

export function confirmAvatarUpload(token: string, payload: { objectKey: string }): Promise<UserProfile> {
  if (!isDesktop()) return mock.confirmAvatarUpload();
  return send(token, 'POST', '/open/v1/users/me/avatar/confirm', payload);
}

export function listCloudCategories(token: string): Promise<{ items: CloudCategory[] }> {
  if (!isDesktop()) return mock.listCloudCategories();
  return get(token, '/open/v1/cloud-music/categories');
}

export interface TrackQuery {
  page?: number;
  pageSize?: number;
  sort?: string;
  keyword?: string;
  categoryCodes?: string[];
  recommended?: boolean;
}

/** The query string of a track listing, in the API's order; blank filters are left out. */
export function trackQueryString(query: TrackQuery): string {
  const params = new URLSearchParams();
  params.set('page', String(query.page ?? 1));
  params.set('pageSize', String(query.pageSize ?? 20));
  params.set('sort', query.sort ?? 'latest');
  const keyword = (query.keyword ?? '').trim();
  if (keyword) params.set('keyword', keyword);
  if (query.categoryCodes && query.categoryCodes.length) params.set('categoryCodes', query.categoryCodes.join(','));
  if (query.recommended !== undefined) params.set('recommended', query.recommended ? 'true' : 'false');
  return params.toString();
}

export function listCloudTracks(token: string, query: TrackQuery = {}): Promise<Paged<CloudTrack>> {
  if (!isDesktop()) return mock.listCloudTracks(query);
  return get(token, `/open/v1/cloud-music/tracks?${trackQueryString(query)}`);
}

export function getCloudTrackDownloads(token: string, id: number): Promise<CloudTrackDownloads> {
  if (!isDesktop()) return mock.getCloudTrackDownloads(id);
  return get(token, `/open/v1/cloud-music/tracks/${id}/downloads`);
}

export function listCloudVoiceModels(token: string): Promise<{ items: CloudVoiceModel[] }> {
  if (!isDesktop()) return mock.listCloudVoiceModels();
  return get(token, '/open/v1/cloud-music/generations/models');
}

export function getConversionHealth(token: string): Promise<ConversionHealth> {
  if (!isDesktop()) return mock.getConversionHealth();
  return get(token, '/open/v1/cloud-music/rvc/health');
}

export function getVoiceModelDownloads(token: string, fingerprint: string): Promise<VoiceModelDownloads> {
  if (!isDesktop()) return mock.getVoiceModelDownloads(fingerprint);
  return get(token, `/open/v1/cloud-music/generations/models/${encodeURIComponent(fingerprint)}/downloads`);
}

export interface GenerationTarget {
  cloudTrackId: number;
  voiceModelFingerprint: string;
  voiceModelName: string;
}

export function prepareGeneration(token: string, payload: GenerationTarget): Promise<GenerationQuote> {
  if (!isDesktop()) return mock.prepareGeneration(payload);
  return send(token, 'POST', '/open/v1/cloud-music/generations/prepare', payload);
}

export function createGeneration(
  token: string,
  payload: { generationId: string; cloudTrackId: number; voiceModelId: string; params: unknown },
): Promise<CloudGeneration> {
  if (!isDesktop()) return mock.createGeneration(payload);
  return send(token, 'POST', '/open/v1/cloud-music/generations', payload);
}

export function getGeneration(token: string, id: string): Promise<CloudGeneration> {
  if (!isDesktop()) return mock.getGeneration(id);
  return get(token, `/open/v1/cloud-music/generations/${id}`);
}

export function cancelGeneration(token: string, id: string): Promise<CloudGeneration> {
  if (!isDesktop()) return mock.cancelGeneration(id);
  return send(token, 'POST', `/open/v1/cloud-music/generations/${id}/cancel`);
}

export function commitGeneration(token: string, id: string, payload: GenerationTarget): Promise<GenerationCommit> {
  if (!isDesktop()) return mock.commitGeneration(id);
  return send(token, 'POST', `/open/v1/cloud-music/generations/${id}/commit`, payload);
}

export function reportGenerationProgress(
  token: string,
  id: string,
  payload: { status: string; progress: number; message?: string; error?: string | null; localJobId?: string | null },
): Promise<unknown> {
  if (!isDesktop()) return mock.reportGenerationProgress(id, payload);
  return send(token, 'PATCH', `/open/v1/cloud-music/generations/${id}/progress`, payload);
}

export function getCreditAccount(token: string): Promise<CreditAccount> {
  if (!isDesktop()) return mock.getCreditAccount();
  return get(token, '/open/v1/credits/me');
}

function pageQuery(page = 1, pageSize = 20): string {
  return new URLSearchParams({ page: String(page), pageSize: String(pageSize) }).toString();
}

export function listCreditLogs(token: string, page = 1, pageSize = 20): Promise<Paged<CreditLogEntry>> {
  if (!isDesktop()) return mock.listCreditLogs(pageSize);
  return get(token, `/open/v1/credits/logs?${pageQuery(page, pageSize)}`);
}

export function redeemCreditCode(token: string, code: string): Promise<{ amount: number; balance: number }> {
  if (!isDesktop()) return mock.redeemCreditCode();
  return send(token, 'POST', '/open/v1/credits/redeem', { code });
}

export function getMessageSummary(token: string): Promise<MessageSummary> {
  if (!isDesktop()) return mock.getMessageSummary();
  return get(token, '/open/v1/messages/summary');
}

export function listMessages(
  token: string,
  page = 1,
  pageSize = 20,
): Promise<Paged<CloudMessage> & { summary: MessageSummary }> {
  if (!isDesktop()) return mock.listMessages();
  return get(token, `/open/v1/messages?${pageQuery(page, pageSize)}`);
}

export function markMessagesRead(token: string, lastReadAt?: string | null): Promise<MessageSummary> {
  if (!isDesktop()) return mock.markMessagesRead(lastReadAt);
  return send(token, 'POST', '/open/v1/messages/read', { lastReadAt });
}

export function clearMessages(token: string): Promise<MessageSummary> {
  if (!isDesktop()) return mock.clearMessages();
  return send(token, 'POST', '/open/v1/messages/clear');
}

export function getPosterCapabilities(token: string): Promise<PosterCapabilities> {
  if (!isDesktop()) return mock.getPosterCapabilities();
  return get(token, '/open/v1/music-list-gen/capabilities');
}

export async function listPosterTasks(token: string, limit = 20): Promise<PosterTask[]> {
  if (!isDesktop()) return mock.listPosterTasks(limit);
  const payload = await get<{ data?: PosterTask[] }>(token, `/open/v1/music-list-gen/tasks?limit=${limit}`);
  return Array.isArray(payload?.data) ? payload.data : [];
}

export function getPosterTask(token: string, id: string): Promise<PosterTask> {
  if (!isDesktop()) return mock.getPosterTask(id);
  return get(token, `/open/v1/music-list-gen/tasks/${encodeURIComponent(id)}`);
}

export interface PosterRequest {
  prompt: string;
  size: string;
  quality: string;
  channelId?: number | string | null;
}

/** The fields of a poster request, for the JSON body and the multipart form alike. */
function posterFields(request: PosterRequest): Record<string, unknown> {
  return {
    workflow: 'playlist',
    prompt: request.prompt,
    size: request.size,
    quality: request.quality,
    channelId: request.channelId,
    n: 1,
  };
}

export function createPosterImage(token: string, request: PosterRequest): Promise<PosterTask> {
  if (!isDesktop()) return mock.createPosterImage(request, false);
  return send(token, 'POST', '/open/v1/music-list-gen/images/generations', posterFields(request));
}

export interface PickedImage {
  path?: string | null;
  fileName?: string | null;
}

/** Text fields of a multipart request; null, absent and empty values are left out. */
export function multipartFields(fields: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(fields)) {
    if (value === null || value === undefined || value === '') continue;
    out[name] = String(value);
  }
  return out;
}

export async function editPosterImage(token: string, request: PosterRequest, images: PickedImage[]): Promise<PosterTask> {
  if (!isDesktop()) return mock.createPosterImage(request, true);
  requireCurrentToken(token);
  const first = images[0];
  if (first && !first.path) throw new Error('桌面端上传头像缺少本地文件路径');
  const files = first ? [{ path: first.path, fieldName: 'image', fileName: first.fileName ?? null }] : [];
  return (await viaProxy('cloud_api_multipart_request', {
    method: 'POST',
    path: '/open/v1/music-list-gen/images/edits',
    accessToken: token,
    fields: multipartFields(posterFields(request)),
    files,
  })) as PosterTask;
}

// ---- helpers ----

export function isConversionOnline(health: ConversionHealth | null | undefined): boolean {
  return health?.status === 'online' || health?.status === 'degraded';
}

/** An absolute URL for an asset reference of a reply. */
export function resolveCloudAssetUrl(reference: string | null | undefined, base = cloudApiBase()): string {
  const text = (reference ?? '').trim();
  if (!text) return '';
  if (/^(https?:|data:|blob:|mock:)/i.test(text)) return text;
  const path = text.startsWith('/') ? text : `/${text}`;
  if (path.startsWith('/api/')) return `${base.replace(/\/api$/, '')}${path}`;
  return `${base}${path}`;
}

/** Uploads an avatar to a signed URL: natively for a local file inside the shell, else by HTTP PUT. */
export async function uploadToSignedUrl(upload: {
  uploadUrl: string;
  contentType?: string;
  localPath?: string | null;
  bytes?: Blob | ArrayBuffer | Uint8Array | null;
}): Promise<void> {
  if (isDesktop() && upload.localPath) {
    await invokeCommand('upload_file_to_signed_url', {
      uploadUrl: upload.uploadUrl,
      path: upload.localPath,
      contentType: upload.contentType || 'application/octet-stream',
    });
    return;
  }
  const response = await fetch(upload.uploadUrl, {
    method: 'PUT',
    headers: { 'Content-Type': upload.contentType || 'application/octet-stream' },
    body: (upload.bytes ?? null) as BodyInit | null,
  });
  if (!response.ok) throw new Error(`头像上传失败：${response.status} ${response.statusText}`);
}
