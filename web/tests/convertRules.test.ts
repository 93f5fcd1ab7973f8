// The conversion road's pure rules and the pending-import ledger.

import { beforeEach, describe, expect, it } from 'vitest';
import type { CloudGeneration, CloudVoiceModel, GenerationQuote } from '../src/cloud/types';
import { readPendingImports, recordPendingImport, removePendingImport, type PendingImport } from '../src/convert/ledger';
import {
  cardActive,
  cardStatusText,
  conversionWording,
  defaultModelChoice,
  formatNumber,
  formatSize,
  generationToJob,
  isQuoteValid,
  modelFileName,
  normalizeNumber,
  parseTyped,
  stepFrom,
  withRunLogHint,
  type JobRecord,
} from '../src/convert/rules';

function generation(change: Partial<CloudGeneration>): CloudGeneration {
  return {
    generationId: 'gen-1',
    cloudTrackId: 101,
    status: 'running',
    progress: 40,
    message: '',
    errorMessage: null,
    rvcJobId: null,
    queuePosition: null,
    voiceModelFingerprint: 'f',
    voiceModelName: 'm',
    isFree: false,
    cost: 25,
    generationCount: 1,
    result: null,
    ...change,
  };
}

describe('a cloud generation as a job record', () => {
  it.each([
    ['submitting', 'queued', '正在提交转换任务'],
    ['queued', 'queued', '等待转换'],
    ['running', 'running', '正在转换'],
    ['succeeded', 'succeeded', '转换完成'],
    ['failed', 'failed', '转换失败'],
    ['cancelled', 'cancelled', '任务已取消'],
    ['quoted', 'failed', '等待开始转换'],
    ['expired', 'failed', '报价已过期'],
    ['blocked', 'failed', '当前积分规则不允许转换'],
    ['weird', 'weird', '转换失败'],
  ])('%s reads as %s with "%s"', (status, jobStatus, message) => {
    expect(generationToJob(generation({ status }))).toMatchObject({ status: jobStatus, message, jobId: 'gen-1' });
  });

  it('keeps its own message, job id, queue position and result address', () => {
    const job = generationToJob(
      generation({
        status: 'queued',
        message: '排队',
        rvcJobId: 'job-9',
        queuePosition: 3,
        result: { url: 'https://x/r.wav', objectKey: 'k', fileName: 'r.wav', sizeBytes: 1, mimeType: 'audio/wav' },
      }),
    );
    expect(job).toMatchObject({ jobId: 'job-9', message: '排队', queuePosition: 3, outputAudioPath: 'https://x/r.wav', song: null });
  });
});

describe('texts shown to the user', () => {
  const hint = '（详情见右上角菜单 → 运行日志）';
  it.each([
    ['下载失败: timeout', true],
    ['音色模型指纹不符', true],
    ['HTTP 403 Forbidden', true],
    ['http404', true],
    ['HTTP 500', false],
    ['请求超时', true],
    ['网络不可达', true],
    ['签名已过期', true],
    ['无权限', true],
    ['授权失败', true],
    ['文件大小校验失败', true],
    ['本地音色转换失败', false],
    [`下载失败${hint}`, false],
  ])('"%s" gets the run-log hint: %s', (text, hinted) => {
    expect(withRunLogHint(text)).toBe(hinted ? `${text}${hint}` : text);
  });

  it.each([
    ['RVC 实例未启动', '音色转换服务未启动'],
    ['RVC推理失败', '人声转换失败'],
    ['RVC  实例与 RVC 推理', '音色转换服务与 人声转换'],
    ['调用 RVC 失败', '调用 音色转换 失败'],
    ['rvc 小写不变', 'rvc 小写不变'],
  ])('wording "%s" reads "%s"', (text, shown) => {
    expect(conversionWording(text)).toBe(shown);
  });

  it.each([
    [{ status: 'queued', queuePosition: 2 }, '排队中，第 2 位', true],
    [{ status: 'queued', queuePosition: null }, '排队中', true],
    [{ status: 'failed', errorMessage: 'RVC 实例崩溃', message: 'x' }, '音色转换服务崩溃', false],
    [{ status: 'failed', errorMessage: null, message: '' }, '转换失败', false],
    [{ status: 'cancelled' }, '已取消', false],
    [{ status: 'succeeded', progress: 92, message: '正在下载转换结果' }, '正在下载转换结果', true],
    [{ status: 'succeeded', progress: 100, message: '已加入我的歌单' }, '已完成', false],
    [{ status: 'running', message: '' }, '正在转换', true],
  ])('the progress card reads %j as "%s" (active %s)', (change, text, active) => {
    const job = { jobId: 'j', progress: 50, message: '', errorMessage: null, song: null, ...change } as JobRecord;
    expect(cardStatusText(job)).toBe(text);
    expect(cardActive(job)).toBe(active);
  });

  it.each([
    [512, '512 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1_048_576, '1.0 MB'],
    [23_000_000, '21.9 MB'],
  ])('%d bytes show as %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('number inputs', () => {
  const indexRate = { min: 0, max: 1, step: 0.05 };
  const protect = { min: 0, max: 0.5, step: 0.01 };
  const transpose = { min: -12, max: 12, step: 1 };
  it.each([
    ['1.234', indexRate, 1],
    ['0.33', indexRate, 0.35],
    ['-3', indexRate, 0],
    ['0.333', protect, 0.33],
    ['7.6', transpose, 8],
    ['-20', transpose, -12],
    ['', indexRate, null],
    ['-', indexRate, null],
    ['.', indexRate, null],
    ['-.', indexRate, null],
    ['abc', indexRate, null],
  ])('typing "%s" commits %s', (text, bounds, value) => {
    expect(parseTyped(text, bounds)).toBe(value);
  });

  it('shows the step decimals without trailing zeros, snaps from min and steps from the typed text', () => {
    expect(formatNumber(0.5, 0.05)).toBe('0.5');
    expect(formatNumber(1, 0.05)).toBe('1');
    expect(formatNumber(0.35, 0.05)).toBe('0.35');
    expect(formatNumber(-8, 1)).toBe('-8');
    expect(normalizeNumber(0.7, { min: 0.1, max: 1, step: 0.25 })).toBe(0.6); // 0.1 + 2 × 0.25
    expect(normalizeNumber(3, { step: 0 })).toBe(3); // a step of 0 counts as 1
    expect(stepFrom('0.4', 0.75, 1, indexRate)).toBe(0.45);
    expect(stepFrom('x', 0.75, -1, indexRate)).toBe(0.7);
    expect(stepFrom('12', 0, 1, transpose)).toBe(12);
  });
});

describe('quotes and voice models', () => {
  const now = Date.parse('2026-01-01T00:00:00Z');
  const quote = (change: Partial<GenerationQuote>) =>
    ({ canGenerate: true, expiresAt: '2026-01-01T01:00:00Z', ...change }) as GenerationQuote;
  it.each([
    [quote({}), true],
    [quote({ canGenerate: false }), false],
    [quote({ expiresAt: '2026-01-01T00:00:05Z' }), false],
    [quote({ expiresAt: '2026-01-01T00:00:05.001Z' }), true],
    [quote({ expiresAt: 'soon' }), false],
    [null, false],
  ])('quote %j is valid: %s', (value, valid) => {
    expect(isQuoteValid(value, now)).toBe(valid);
  });

  const model = (change: Partial<CloudVoiceModel>) => ({ id: 'id', name: '', fingerprint: '', ...change }) as CloudVoiceModel;
  it.each([
    [model({ modelFileName: ' a.pth ', name: 'x' }), 'a.pth'],
    [model({ modelPath: 'C:\\w\\b.pth' }), 'b.pth'],
    [model({ name: '女声' }), '女声.pth'],
    [model({ name: 'Voice.PTH' }), 'Voice.PTH'],
    [model({ name: 'a'.repeat(40), fingerprint: '0123456789abcdef' }), '01234567….pth'],
    [model({ name: 'x'.repeat(49), fingerprint: 'short' }), 'short.pth'],
    [model({}), ''],
  ])('model %j shows the file %s', (value, name) => {
    expect(modelFileName(value)).toBe(name);
  });

  it('chooses the only model, the stored default, else the first', () => {
    const a = model({ id: 'a', fingerprint: 'fa' });
    const b = model({ id: 'b', fingerprint: 'fb' });
    expect(defaultModelChoice([], 'fb')).toBe('');
    expect(defaultModelChoice([b], 'fa')).toBe('b');
    expect(defaultModelChoice([a, b], ' fb ')).toBe('b');
    expect(defaultModelChoice([a, b], 'gone')).toBe('a');
  });
});

describe('pending-import ledger', () => {
  beforeEach(() => localStorage.clear());

  const record = (generationId: string, change: Partial<PendingImport> = {}): PendingImport => ({
    kind: 'local',
    generationId,
    userId: '7',
    sourceSongId: 's',
    voiceModelId: 'v',
    voiceModelName: 'n',
    trackTitle: 't',
    failedAt: Date.now(),
    lastError: '',
    ...change,
  });

  it('keeps each account to its own records, newest first', () => {
    recordPendingImport(record('g1'));
    recordPendingImport(record('g2', { userId: '8' }));
    recordPendingImport(record('g0', { userId: undefined })); // written before accounts were kept
    expect(readPendingImports('7').map((r) => r.generationId)).toEqual(['g0', 'g1']);
    expect(readPendingImports('8').map((r) => r.generationId)).toEqual(['g0', 'g2']);
    expect(readPendingImports('')).toEqual([]);
  });

  it('drops nothing by age or count, and a second failure replaces the record at the front', () => {
    const old = Date.now() - 30 * 24 * 3600 * 1000;
    for (let i = 0; i < 25; i += 1) recordPendingImport(record(`g${i}`, { failedAt: old }));
    expect(readPendingImports('7')).toHaveLength(25);
    recordPendingImport(record('g3', { lastError: 'again' }));
    const all = readPendingImports('7');
    expect(all).toHaveLength(25);
    expect(all[0]).toMatchObject({ generationId: 'g3', lastError: 'again' });
    removePendingImport('g3');
    expect(readPendingImports('7').map((r) => r.generationId)).not.toContain('g3');
  });

  it('reads broken storage and records without a generation as nothing', () => {
    localStorage.setItem('moravel-pending-rvc-import', '{oops');
    expect(readPendingImports('7')).toEqual([]);
    localStorage.setItem('moravel-pending-rvc-import', JSON.stringify([{ kind: 'cloud' }, record('g1'), 5]));
    expect(readPendingImports('7').map((r) => r.generationId)).toEqual(['g1']);
  });
});
