// The conversion road against a fake shell: the cloud proxy command answers
// from the cloud mock (as the real proxy answers from the cloud), the native
// commands from the preview mock backend, and a test replaces any of them.
// The native commit is played the way the player does it: it knows only the
// jobs of its own run, and a job it no longer holds needs the result's files.

import { vi } from 'vitest';
import * as mock from '../src/cloud/cloudMock';
import { CloudApiError } from '../src/cloud/errors';
import { answerMockCommand } from '../src/preview/mockBackend';
import type { Song } from '../src/types';
import { installFakeShell, type FakeShell } from './fakeShell';

export interface CloudCall {
  method: string;
  path: string;
  body: unknown;
}

export interface ConvertHarness {
  shell: FakeShell;
  cloudCalls: CloudCall[];
  /** Replaces the cloud's answer for "METHOD /path" (a regular expression on that text). */
  cloud: Map<RegExp, (call: CloudCall) => unknown>;
  /** Job ids the player holds in this run; a restart forgets them. */
  knownJobs: Set<string>;
  /** Source songs the player holds (cloud songs are forgotten at a restart). */
  knownSongs: Set<string>;
  commits: Record<string, unknown>[];
  restart(): void;
  cloudPaths(method?: string): string[];
}

const GENERATION = /^\/open\/v1\/cloud-music\/generations\/([^/?]+)(\/cancel|\/commit|\/progress)?$/;

function routeCloud(call: CloudCall): Promise<unknown> {
  const { method, path, body } = call;
  const payload = (body ?? {}) as never;
  if (path === '/open/v1/cloud-music/rvc/health') return mock.getConversionHealth();
  if (path === '/open/v1/cloud-music/generations/models') return mock.listCloudVoiceModels();
  const model = path.match(/^\/open\/v1\/cloud-music\/generations\/models\/([^/]+)\/downloads$/);
  if (model) return mock.getVoiceModelDownloads(decodeURIComponent(model[1]!));
  if (path === '/open/v1/cloud-music/generations/prepare') return mock.prepareGeneration(payload);
  if (path === '/open/v1/cloud-music/generations' && method === 'POST') return mock.createGeneration(payload);
  const generation = path.match(GENERATION);
  if (generation) {
    const [, id, action] = generation;
    if (action === '/cancel') return mock.cancelGeneration(id!);
    if (action === '/commit') return mock.commitGeneration(id!);
    if (action === '/progress') return mock.reportGenerationProgress(id!, payload);
    return mock.getGeneration(id!);
  }
  if (path === '/open/v1/credits/me') return mock.getCreditAccount();
  const downloads = path.match(/^\/open\/v1\/cloud-music\/tracks\/(\d+)\/downloads$/);
  if (downloads) return mock.getCloudTrackDownloads(Number(downloads[1]));
  if (path.startsWith('/open/v1/cloud-music/tracks')) return mock.listCloudTracks({});
  return Promise.reject(new CloudApiError('not found', 404));
}

export function installConvertHarness(): ConvertHarness {
  const shell = installFakeShell('main');
  const harness: ConvertHarness = {
    shell,
    cloudCalls: [],
    cloud: new Map(),
    knownJobs: new Set(),
    knownSongs: new Set(),
    commits: [],
    restart() {
      harness.knownJobs.clear();
      harness.knownSongs.clear();
    },
    cloudPaths(method) {
      return harness.cloudCalls.filter((call) => !method || call.method === method).map((call) => call.path);
    },
  };

  shell.commands.cloud_api_request = async ({ request }) => {
    const { method, path, body } = request as { method: string; path: string; body: unknown };
    const call = { method, path, body };
    harness.cloudCalls.push(call);
    const key = `${method} ${path}`;
    const override = [...harness.cloud.entries()].find(([pattern]) => pattern.test(key));
    try {
      const data = override ? await override[1](call) : await routeCloud(call);
      return { status: 200, body: { code: 0, message: 'ok', data } };
    } catch (error) {
      if (error instanceof CloudApiError) return { status: error.status, body: { code: error.status, message: error.message } };
      throw error; // the proxy's own failure: no answer came
    }
  };

  // every native command the road uses answers from the preview mock unless a test says otherwise
  const native = [
    'config_get',
    'my_playlist_list',
    'my_playlist_search',
    'queue_list',
    'rvc_append_client_log',
    'rvc_runtime_assets_present',
    'rvc_list_voice_models',
    'rvc_download_voice_model',
    'rvc_start_sidecar',
    'rvc_get_job',
    'rvc_cancel_job',
    'player_stop',
  ];
  for (const name of native) shell.commands[name] = (args) => answerMockCommand(name, args);
  shell.commands.rvc_get_runtime_download_status = async () => ({
    ...((await answerMockCommand('rvc_get_runtime_download_status')) as object),
    localReady: true,
  });
  shell.commands.cloud_track_import = async (args) => {
    const song = (await answerMockCommand('cloud_track_import', args)) as Song;
    harness.knownSongs.add(song.id);
    return song;
  };
  shell.commands.rvc_create_job = async (args) => {
    const job = (await answerMockCommand('rvc_create_job', args)) as { jobId: string };
    harness.knownJobs.add(job.jobId);
    return job;
  };
  shell.commands.rvc_commit_job = async (args) => {
    const request = args.request as Record<string, string>;
    harness.commits.push(request);
    if (harness.knownJobs.has(request.jobId)) return answerMockCommand('rvc_commit_job', args);
    if (!request.outputAudioPath) throw '转换任务缓存已失效，请重新转换';
    if (!harness.knownSongs.has(request.sourceSongId)) throw '歌曲不存在';
    const songs = (await answerMockCommand('my_playlist_list')) as Song[];
    const song = { ...songs[0]!, id: `rvc-${request.sourceSongId}-recovered`, vocal_path: request.outputAudioPath };
    return { jobId: request.jobId, status: 'succeeded', progress: 100, message: '已加入我的歌单', errorMessage: null, song };
  };
  shell.commands.rvc_import_remote_result = async (args) => {
    const request = args.request as { generationId: string; sourceSongId: string };
    if (!harness.knownSongs.has(request.sourceSongId)) throw '歌曲不存在';
    const song = { id: `rvc-${request.sourceSongId}-${request.generationId}`, name: '导入结果' } as Song;
    return {
      jobId: `remote-${request.generationId}`,
      status: 'succeeded',
      progress: 100,
      message: '已加入我的歌单',
      errorMessage: null,
      song,
    };
  };
  return harness;
}

/**
 * Runs fake timers until the promise settles (the roads wait 900 ms and 1500 ms between polls),
 * at most `limitMs` of fake time. It jumps from one timer to the next, so a road of hours costs
 * as many steps as it has timers, not one per 100 ms.
 */
export async function settle<T>(promise: Promise<T>, limitMs = 60_000): Promise<PromiseSettledResult<T>> {
  let outcome: PromiseSettledResult<T> | null = null;
  promise.then(
    (value) => (outcome = { status: 'fulfilled', value }),
    (reason) => (outcome = { status: 'rejected', reason }),
  );
  const end = Date.now() + limitMs;
  while (outcome === null && Date.now() < end) {
    const before = Date.now();
    if (vi.getTimerCount() > 0) await vi.advanceTimersToNextTimerAsync();
    // nothing was due (the road waits on a promise of the test's): let fake time pass anyway
    if (Date.now() === before) await vi.advanceTimersByTimeAsync(100);
  }
  if (outcome === null) throw new Error('the road did not end');
  return outcome;
}

/** A promise the test resolves when it wants. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
