// The conversion road with a fake shell: the cloud proxy answers from the
// cloud mock, the native commands from the preview mock backend. What is
// checked is what money and results depend on: one conversion at a time, a
// cancel that holds, a paid result never lost, and retries that never charge
// twice, also after a restart.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetCloudMock } from '../src/cloud/cloudMock';
import * as cloudMock from '../src/cloud/cloudMock';
import { CloudApiError } from '../src/cloud/errors';
import type { CloudTrack } from '../src/cloud/types';
import { currentConvertJob, initialConvertFields, useConvertStore } from '../src/convert/convertStore';
import {
  cancelConversion,
  convert,
  conversionInProgress,
  handleConvertRequest,
  installConversionFlow,
  loadPendingImports,
  openConversion,
  resetConversion,
  retryPendingImport,
  CLOUD_TIMEOUT_MS,
  type ConvertSettings,
} from '../src/convert/flow';
import { resetConvertHost, setConvertHost } from '../src/convert/host';
import { readPendingImports } from '../src/convert/ledger';
import { answerMockCommand, resetMockBackend } from '../src/preview/mockBackend';
import { initialAppFields, RVC_TIMEOUT_MS, useAppStore } from '../src/stores/appStore';
import { useAuthStore } from '../src/stores/authStore';
import type { AppConfig } from '../src/types';
import { deferred, installConvertHarness, settle, type ConvertHarness } from './convertHarness';

const TOKEN = 'token-0123456789abcdef';
let harness: ConvertHarness;
let notices: string[];
let highlighted: string[];
let userId: string;
let stopFlow: () => void;

const track = { id: 101, title: '晚风里的歌', artist: '林夏', folderName: '晚风里的歌-林夏', tracks: {} } as unknown as CloudTrack;
const settings = (device: string): ConvertSettings => ({
  voiceModelId: cloudMock.MOCK_VOICE_FINGERPRINT,
  device,
  transpose: 0,
  f0Method: 'rmvpe',
  indexRate: 0.75,
  filterRadius: 3,
  resampleSr: 0,
  rmsMixRate: 1,
  protect: 0.33,
  denoise: device === 'auto',
});

const balance = async () => (await cloudMock.getCreditAccount()).balance;
const charges = () => harness.cloudPaths('POST').filter((path) => path.endsWith('/commit'));
const invoked = (name: string) => harness.shell.calls.filter((call) => call.kind === 'invoke' && call.name === name);

/** Advances fake time until the condition holds. */
async function until(condition: () => boolean, limitMs = 20_000) {
  for (let waited = 0; !condition(); waited += 20) {
    if (waited > limitMs) throw new Error('condition never held');
    await vi.advanceTimersByTimeAsync(20);
  }
}

beforeEach(async () => {
  vi.useFakeTimers();
  localStorage.clear();
  resetMockBackend();
  resetCloudMock();
  resetConvertHost();
  useAppStore.setState({ ...initialAppFields(), config: { library_path: 'D:\\我的歌单' } as AppConfig });
  useConvertStore.setState(initialConvertFields());
  harness = installConvertHarness();
  // the cloud client sends only calls that carry the window's current session
  useAuthStore.getState().adopt({ accessToken: TOKEN, user: { id: 1 } } as never);
  notices = [];
  highlighted = [];
  userId = '1';
  let ready = true;
  setConvertHost({
    notify: (text) => notices.push(text),
    highlightSong: (id) => highlighted.push(id),
    showWorks: () => undefined,
    accessToken: () => TOKEN,
    userId: () => userId,
    localRuntimeReady: () => ready,
    refreshRuntimeFlags: async () => ready,
    setLocalRuntimeReady: (value) => {
      ready = value;
    },
  });
  stopFlow = installConversionFlow();
  const opened = await settle(openConversion(track));
  expect(opened.status).toBe('fulfilled');
  expect(useConvertStore.getState().voiceModels).toHaveLength(1);
});

afterEach(() => {
  stopFlow();
  resetConversion();
  harness.shell.remove();
  vi.useRealTimers();
});

describe('one conversion at a time', () => {
  it.each([
    ['a double click', () => convert(track, settings('auto'))],
    [
      'the dialog and the window at once',
      async () => {
        handleConvertRequest({ type: 'convert', trackId: '101', settings: settings('auto'), track });
      },
    ],
  ])('%s in the same tick makes one generation and one charge', async (_, second) => {
    const before = await balance();
    const first = convert(track, settings('auto'));
    const again = second();
    const secondOutcome = await settle(again);
    if (secondOutcome.status === 'rejected') expect(String(secondOutcome.reason)).toContain('已有转换任务进行中');
    expect((await settle(first)).status).toBe('fulfilled');

    expect(harness.cloudPaths('POST').filter((path) => path === '/open/v1/cloud-music/generations')).toHaveLength(1);
    expect(await balance()).toBe(before - 25);
    expect(notices).toContain('已有转换任务进行中，请等待完成或取消后再试');
    expect(notices).toContain('转换完成，已扣 25 积分');
    expect(highlighted).toHaveLength(1);
    expect(conversionInProgress()).toBe(false);
    expect(readPendingImports('1')).toEqual([]);
  });
});

describe('cancel', () => {
  it('while the local job is being created cancels the job the service creates afterwards; the card stays cancelled', async () => {
    const creating = deferred<void>();
    harness.shell.commands.rvc_create_job = async (args) => {
      await creating.promise;
      const job = (await answerMockCommand('rvc_create_job', args)) as { jobId: string };
      harness.knownJobs.add(job.jobId);
      return job;
    };
    const road = convert(track, settings('cpu'));
    await until(() => useAppStore.getState().rvcJob?.jobId === 'creating' && invoked('rvc_create_job').length === 1);
    await cancelConversion();
    expect(useAppStore.getState().rvcJob).toMatchObject({ status: 'cancelled', progress: 0, message: '任务已取消' });

    creating.resolve();
    const outcome = await settle(road);
    expect(outcome.status).toBe('rejected');
    expect(invoked('rvc_cancel_job').map((call) => (call.args as { jobId: string }).jobId)).toEqual(['mock-rvc-job']);
    expect(currentConvertJob()).toMatchObject({ status: 'cancelled' });
    expect(invoked('rvc_get_job')).toHaveLength(0);
    expect(charges()).toEqual([]);
    expect(harness.commits).toEqual([]);
    const reports = harness.cloudCalls.filter((call) => call.path.endsWith('/progress')).map((call) => call.body);
    expect(reports).toContainEqual(expect.objectContaining({ status: 'cancelled', progress: 0 }));
    expect(conversionInProgress()).toBe(false);
  });
  it.each([
    [
      'the local road after 60 minutes',
      'cpu',
      RVC_TIMEOUT_MS,
      () => {
        harness.shell.commands.rvc_get_job = async (args) => ({
          ...((await answerMockCommand('rvc_get_job', args)) as object),
          status: 'running',
          progress: 40,
        });
      },
      () => invoked('rvc_cancel_job').map((call) => (call.args as { jobId: string }).jobId),
      ['mock-rvc-job'],
    ],
    [
      'the cloud road after 2 hours',
      'auto',
      CLOUD_TIMEOUT_MS,
      () => {
        harness.cloud.set(/^GET \/open\/v1\/cloud-music\/generations\/[^/]+$/, async (call) => ({
          ...(await cloudMock.getGeneration(call.path.split('/').at(-1)!)),
          status: 'running',
          progress: 40,
        }));
      },
      () => harness.cloudPaths('POST').filter((path) => path.endsWith('/cancel')).length,
      1,
    ],
  ])('%s: the time-out cancels the job it gives up on and charges nothing', async (_, device, timeout, stall, cancels, expected) => {
    stall();
    const road = settle(convert(track, settings(device)), timeout + 10_000);
    expect((await road).status).toBe('rejected');
    expect(cancels()).toEqual(expected);
    expect(charges()).toEqual([]);
    expect(harness.commits).toEqual([]);
    expect(highlighted).toEqual([]);
    expect(conversionInProgress()).toBe(false);
    // thousands of polls in fake time: real time is the machine's CPU work, so not the 5 s default
  }, 60_000);
});

describe('a paid local result is never lost', () => {
  const failWrite = () => {
    harness.shell.commands.rvc_commit_job = async () => {
      throw '创建歌曲产物目录失败: 磁盘已满';
    };
  };
  const loseChargeReply = () =>
    harness.cloud.set(/^POST .*\/commit$/, async ({ path }) => {
      await cloudMock.commitGeneration(path.split('/').at(-2)!);
      throw new Error('云端服务连接失败'); // charged, but the answer never came back
    });
  const refuseCharge = () =>
    harness.cloud.set(/^POST .*\/commit$/, async () => {
      throw new CloudApiError('积分余额不足', 400);
    });

  it.each([
    ['the write fails after the charge', failWrite, { charged: true, lastError: '创建歌曲产物目录失败: 磁盘已满' }, '（服务端已扣费，可稍后重试入库）'],
    ['the charge went through but its answer was lost', loseChargeReply, { charged: false, lastError: '云端服务连接失败' }, '云端服务连接失败'],
    ['the cloud refuses the charge', refuseCharge, null, '积分余额不足'],
  ])('%s', async (_, arrange, expected, errorPart) => {
    arrange();
    const outcome = await settle(convert(track, settings('cpu')));
    expect(outcome.status).toBe('rejected');
    expect(String((outcome as PromiseRejectedResult).reason)).toContain(errorPart);
    const records = readPendingImports('1');
    if (!expected) {
      expect(records).toEqual([]);
      return;
    }
    expect(records).toEqual([
      expect.objectContaining({
        kind: 'local',
        generationId: expect.any(String),
        localJobId: 'mock-rvc-job',
        sourceSongId: 'cloud-101',
        cloudTrackId: 101,
        outputAudioPath: expect.stringContaining('人声.wav'),
        ...expected,
      }),
    ]);
    expect(useConvertStore.getState().pendingImports).toHaveLength(1);
    // another account sees none of it
    userId = '2';
    loadPendingImports();
    expect(useConvertStore.getState().pendingImports).toEqual([]);
    expect(readPendingImports('2')).toEqual([]);
  });

  it.each([
    ['written after a failed write', true],
    ['whose charge answer was lost', false],
  ])('a record %s is imported after a restart, charged once in all', async (_, chargedBefore) => {
    const start = await balance();
    if (chargedBefore) {
      harness.shell.commands.rvc_commit_job = async () => {
        throw '创建歌曲产物目录失败: 磁盘已满';
      };
    } else {
      harness.cloud.set(/^POST .*\/commit$/, async ({ path }) => {
        await cloudMock.commitGeneration(path.split('/').at(-2)!);
        throw new Error('云端服务连接失败');
      });
    }
    await settle(convert(track, settings('cpu')));
    const [record] = readPendingImports('1');
    expect(record?.charged).toBe(chargedBefore);

    // a restart: the player forgot its jobs and cloud songs, the page its memory
    harness.shell.remove();
    harness = installConvertHarness();
    useConvertStore.setState(initialConvertFields());
    loadPendingImports();
    expect(useConvertStore.getState().pendingImports).toHaveLength(1);

    await settle(retryPendingImport(record!));
    expect(notices.at(-1)).toBe('已重新写入我的歌单');
    expect(readPendingImports('1')).toEqual([]);
    expect(useConvertStore.getState().pendingImports).toEqual([]);
    expect(highlighted.at(-1)).toBe('rvc-cloud-101-recovered');
    const commit = harness.commits.at(-1)!;
    expect(commit).toMatchObject({ jobId: 'mock-rvc-job', sourceSongId: 'cloud-101', outputAudioPath: record!.outputAudioPath });
    expect(invoked('cloud_track_import')).toHaveLength(1); // the source song fetched again into the cache
    expect(charges()).toHaveLength(chargedBefore ? 0 : 1); // only an unconfirmed charge is asked again
    expect(await balance()).toBe(start - 25);
  });

  it('a retry refused by the lock or without a session changes nothing', async () => {
    harness.shell.commands.rvc_commit_job = async () => {
      throw '磁盘已满';
    };
    await settle(convert(track, settings('cpu')));
    const [record] = readPendingImports('1');
    const road = convert(track, settings('auto'));
    await retryPendingImport(record!);
    expect(notices.at(-1)).toBe('已有转换任务进行中，请稍后再试');
    await settle(road);
    setConvertHost({ accessToken: () => '' });
    await retryPendingImport(record!);
    expect(notices.at(-1)).toBe('请先登录后再重试入库');
    expect(readPendingImports('1')).toHaveLength(1);
  });
});

describe('sign-out', () => {
  it('stops a cloud road where it is: nothing imported, the lock free, the context empty', async () => {
    const road = convert(track, settings('auto'));
    await until(() => harness.cloudPaths('GET').some((path) => /generations\/mock-gen/.test(path)));
    resetConversion();
    const outcome = await settle(road);
    expect(outcome.status).toBe('rejected');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(invoked('rvc_import_remote_result')).toEqual([]);
    expect(invoked('cloud_track_import')).toEqual([]);
    expect(conversionInProgress()).toBe(false);
    expect(useConvertStore.getState()).toMatchObject({ selectedCloudTrack: null, cloudJob: null, cloudBusy: false, locked: false });
  });

  it('cancels a running local job and writes nothing', async () => {
    harness.shell.commands.rvc_get_job = async () => ({
      jobId: 'mock-rvc-job',
      status: 'running',
      progress: 40,
      message: '正在转换',
      errorMessage: null,
      song: null,
    });
    const road = convert(track, settings('cpu'));
    await until(() => invoked('rvc_get_job').length > 0);
    resetConversion();
    await settle(road);
    expect(invoked('rvc_cancel_job').map((call) => (call.args as { jobId: string }).jobId)).toEqual(['mock-rvc-job']);
    expect(charges()).toEqual([]);
    expect(harness.commits).toEqual([]);
    expect(useAppStore.getState()).toMatchObject({ rvcJob: null, rvcLoading: false });
  });
});
