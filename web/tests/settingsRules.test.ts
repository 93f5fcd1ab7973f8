// The pure rules of the settings, tour, runtime and rack dialogs, as tables.

import { describe, expect, it } from 'vitest';
import {
  pluginTrackState,
  pluginUpdateButtonLabel,
  pluginUpdateSummary,
  pluginVersionLabel,
  programVersionText,
  rackInstallButtonLabel,
  rackInstallState,
  rackTrackVersion,
  type VocalRackStatus,
  type VocalRackTrackStatus,
} from '../src/rack/rackRules';
import { pollDelay, progressWidth, runtimeButtons, showsProgress, showsRemoteHint } from '../src/runtime/runtimeRules';
import { cacheDescription, canUninstallRuntime, runtimeStateText, sizeText } from '../src/settings/settingsRules';
import { maskBands, spotlightFor, spotlightFrame, tourCardPosition, tourKeyAction } from '../src/tour/tourRules';
import type { CacheInfo, RuntimeDownloadStatus } from '../src/types';

describe('size texts', () => {
  it.each([
    [-5, '0 B'],
    [0, '0 B'],
    [Number.NaN, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [12 * 1024 * 1024, '12.0 MB'],
    [1024 ** 3, '1.00 GB'],
    [1.25 * 1024 ** 3, '1.25 GB'],
    [5 * 1024 ** 4, '5120.00 GB'],
  ])('%d bytes read %j', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  const info = (sizeBytes: number, subdirs: string[]): CacheInfo => ({ path: '/c', isDefault: true, exists: true, sizeBytes, subdirs });
  it.each([
    [null, '缓存云端临时音频文件 (当前占用 0 B)'],
    [info(1536, []), '缓存云端临时音频文件 (当前占用 1.5 KB)'],
    [info(0, ['cloud-music', 'rvc-jobs']), '缓存云端临时音频文件 (当前占用 0 B · cloud-music / rvc-jobs)'],
  ])('the cache line for %j', (cache, text) => {
    expect(cacheDescription(cache)).toBe(text);
  });

  it.each([
    [true, false, false, '已配置', true],
    [true, true, true, '已配置', false],
    [false, true, false, '未就绪', true],
    [false, false, false, '未配置', false],
  ])('runtime ready %j, assets %j, uninstalling %j: %j, uninstall offered %j', (ready, assets, busy, text, offered) => {
    expect(runtimeStateText(ready, assets)).toBe(text);
    expect(canUninstallRuntime(ready, assets, busy)).toBe(offered);
  });
});

describe('tour card placement', () => {
  const view = { width: 1000, height: 675 };
  it.each([
    ['centred without a spotlight', null, view, { left: 340, top: 237.5 }],
    ['centred, held at 16 in a tiny window', null, { width: 200, height: 100 }, { left: 16, top: 16 }],
    ['below a spotlight near the top', { left: 100, top: 40, width: 200, height: 40 }, view, { left: 40, top: 94 }],
    // 600 + 30 + 14 + 200 > 675 - 16: above, at 600 - 214
    ['above a spotlight near the bottom', { left: 400, top: 600, width: 200, height: 30 }, view, { left: 340, top: 386 }],
    // fits neither: level with the spotlight's top, held inside the window
    ['level, held inside', { left: 900, top: 200, width: 90, height: 150 }, { width: 1000, height: 400 }, { left: 664, top: 184 }],
    ['level, held at the top margin', { left: -50, top: 5, width: 40, height: 380 }, { width: 1000, height: 400 }, { left: 16, top: 16 }],
  ])('%s', (_name, spot, viewport, expected) => {
    expect(tourCardPosition(spot, viewport)).toEqual(expected);
  });

  it.each([
    ['a real box grows by 8', { left: 10, top: 20, width: 30, height: 40 }, { left: 2, top: 12, width: 46, height: 56 }],
    ['a line 0.5 px high still counts', { left: 10, top: 20, width: 30, height: 0.5 }, { left: 2, top: 12, width: 46, height: 16.5 }],
    ['a box under 1 px both ways is none', { left: 10, top: 20, width: 0.5, height: 0.5 }, null],
    ['no element is none', null, null],
  ])('spotlight: %s', (_name, box, spot) => {
    expect(spotlightFor(box)).toEqual(spot);
  });

  it.each([
    ['inside the window stays as it is', { left: 100, top: 50, width: 200, height: 60 }, { left: 100, top: 50, width: 200, height: 60 }],
    // the top bar's search 4 px below the window's top: its spotlight starts above the window
    ['past the top edge is cut there', { left: 700, top: -4, width: 200, height: 52 }, { left: 700, top: 0, width: 200, height: 48 }],
    ['past the right and bottom edges', { left: 900, top: 650, width: 120, height: 40 }, { left: 900, top: 650, width: 100, height: 25 }],
    ['wholly outside is empty', { left: -80, top: 10, width: 40, height: 40 }, { left: 0, top: 10, width: 0, height: 40 }],
  ])('spotlight frame: %s', (_name, spot, frame) => {
    expect(spotlightFrame(spot, { width: 1000, height: 675 })).toEqual(frame);
  });

  it('puts four bands around the spotlight that cover the rest of the window', () => {
    const bands = maskBands({ left: 100, top: 50, width: 200, height: 60 }, { width: 1000, height: 675 });
    expect(bands).toEqual([
      { left: 0, top: 0, width: 1000, height: 50 },
      { left: 0, top: 50, width: 100, height: 60 },
      { left: 300, top: 50, width: 700, height: 60 },
      { left: 0, top: 110, width: 1000, height: 565 },
    ]);
    const area = bands.reduce((sum, b) => sum + b.width * b.height, 0);
    expect(area + 200 * 60).toBe(1000 * 675);
  });

  it.each([
    ['Escape', 3, 'close'],
    ['ArrowRight', 0, 'next'],
    ['Enter', 6, 'next'],
    ['ArrowRight', 7, 'close'],
    ['Enter', 7, 'close'],
    ['ArrowLeft', 0, 'none'],
    ['ArrowLeft', 4, 'back'],
    ['a', 2, 'none'],
  ])('%s on step %d of 8: %s', (key, index, action) => {
    expect(tourKeyAction(key, index, 8)).toBe(action);
  });
});

const runtime = (over: Partial<RuntimeDownloadStatus>): RuntimeDownloadStatus => ({
  status: 'idle',
  progress: 0,
  message: '',
  runtimeDir: '/r',
  remoteReady: true,
  missingRemote: [],
  localReady: false,
  selectedVariant: null,
  ...over,
});

describe('runtime download dialog buttons', () => {
  it.each([
    ['no status yet', null, false, '开始配置', true, '关闭', false],
    ['idle, remote ready', runtime({}), false, '开始配置', false, '关闭', false],
    ['idle, request in flight', runtime({}), true, '开始配置', true, '关闭', true],
    ['remote not ready', runtime({ remoteReady: false }), false, '开始配置', true, '关闭', false],
    ['running', runtime({ status: 'running' }), false, '配置中', true, '后台继续下载', true],
    ['checking', runtime({ status: 'checking' }), false, '检查中', true, '关闭', true],
    ['ready', runtime({ status: 'succeeded', localReady: true }), false, '已配置', true, '关闭', false],
    ['failed, may retry', runtime({ status: 'failed' }), false, '开始配置', false, '关闭', false],
  ] as const)('%s', (_name, status, inFlight, primary, primaryDisabled, close, refreshDisabled) => {
    expect(runtimeButtons(status, inFlight)).toEqual({
      primaryLabel: primary,
      primaryDisabled,
      closeLabel: close,
      refreshDisabled,
    });
  });

  it.each([
    [runtime({ status: 'running', progress: 0 }), 8, true],
    [runtime({ status: 'running', progress: 63 }), 63, true],
    [runtime({ status: 'checking', progress: 0 }), 0, true],
    [runtime({ status: 'succeeded', progress: 100 }), 100, true],
    [runtime({ status: 'failed', progress: 40 }), 40, false],
  ])('progress of %j: bar %d%%, shown %j', (status, width, shown) => {
    expect(progressWidth(status)).toBe(width);
    expect(showsProgress(status)).toBe(shown);
  });

  it.each([
    [null, false],
    [runtime({ remoteReady: false }), true],
    [runtime({ remoteReady: false, localReady: true }), false],
    [runtime({ remoteReady: false, status: 'succeeded' }), false],
    [runtime({ remoteReady: true }), false],
  ])('remote hint for %j: %j', (status, shown) => {
    expect(showsRemoteHint(status)).toBe(shown);
  });

  it('backs off after failed polls, up to 12 s, and returns to 1.5 s', () => {
    expect([0, 1, 2, 3, 4, 10].map(pollDelay)).toEqual([1500, 3000, 6000, 12000, 12000, 12000]);
  });
});

const track = (over: Partial<VocalRackTrackStatus>): VocalRackTrackStatus => ({
  track: 'vocal',
  displayName: 'Moravel人声',
  bundleName: 'MoravelVocal.vst3',
  installed: false,
  installPath: null,
  bundledVersion: null,
  userInstalled: false,
  userInstalledVersion: null,
  systemInstalled: false,
  systemInstalledVersion: null,
  needsUpdate: false,
  connected: false,
  producerAlive: false,
  playing: false,
  sampleRate: 0,
  channels: 2,
  ...over,
});

const rack = (over: Partial<VocalRackStatus>): VocalRackStatus => ({
  installed: false,
  allInstalled: false,
  installPath: null,
  bundledPluginPresent: true,
  bundledPluginPath: null,
  updateRequired: false,
  connected: false,
  producerAlive: false,
  playing: false,
  sampleRate: 0,
  channels: 2,
  message: '',
  tracks: [],
  ...over,
});

describe('rack install states and plug-in versions', () => {
  it.each([
    ['no status', null, '—', '一键安装插件', '插件需要安装或更新', '一键安装插件'],
    ['update required wins', rack({ installed: true, allInstalled: true, updateRequired: true }), '需要更新', '一键更新插件', '插件需要安装或更新', '一键更新插件'],
    ['both installed', rack({ installed: true, allInstalled: true }), '两路齐全', '重新安装插件', '插件已是最新版本', '完成'],
    ['one of two', rack({ installed: true }), '部分安装', '重新安装插件', '插件需要安装或更新', '一键更新插件'],
    ['none, bundles present', rack({}), '未安装', '一键安装插件', '插件需要安装或更新', '一键安装插件'],
    ['none, no bundles', rack({ bundledPluginPresent: false }), '未安装（无打包插件）', '一键安装插件', '插件需要安装或更新', '一键安装插件'],
  ])('%s', (_name, status, state, rackButton, summary, updateButton) => {
    expect(rackInstallState(status)).toBe(state);
    expect(rackInstallButtonLabel(status)).toBe(rackButton);
    expect(pluginUpdateSummary(status, false)).toBe(summary);
    expect(pluginUpdateButtonLabel(status, false)).toBe(updateButton);
  });

  it('says it is checking only before a status arrived, and "更新中" while installing', () => {
    expect(pluginUpdateSummary(null, true)).toBe('正在检查插件版本');
    expect(pluginUpdateSummary(rack({ installed: true, allInstalled: true }), true)).toBe('插件已是最新版本');
    expect(pluginUpdateButtonLabel(rack({ installed: true }), true)).toBe('更新中');
  });

  it.each([
    [false, '1.2.0', '未安装'],
    [true, '1.2.0', 'v1.2.0'],
    [true, null, '无法识别'],
    [true, '', '无法识别'],
  ])('a copy installed %j with version %j reads %j', (installed, version, label) => {
    expect(pluginVersionLabel(installed, version)).toBe(label);
  });

  it.each([
    [[], '未知'],
    [[track({ bundledVersion: null })], '未知'],
    [[track({ bundledVersion: '1.1.26' }), track({ track: 'accompaniment', bundledVersion: '1.1.26' })], '1.1.26'],
    [[track({ bundledVersion: '1.1.26' }), track({ track: 'accompaniment', bundledVersion: '1.1.25' })], '1.1.26 / 1.1.25'],
  ])('program version text of %#', (tracks, text) => {
    expect(programVersionText(tracks)).toBe(text);
  });

  it.each([
    [track({ userInstalledVersion: '2', systemInstalledVersion: '1', bundledVersion: '3' }), '2'],
    [track({ systemInstalledVersion: '1', bundledVersion: '3' }), '1'],
    [track({ bundledVersion: '3' }), '3'],
    [track({}), '—'],
  ])('rack table version %#', (entry, version) => {
    expect(rackTrackVersion(entry)).toBe(version);
  });

  it.each([
    [track({ needsUpdate: true, installed: true }), '需更新', 'needs-update'],
    [track({ installed: true }), '已是最新', 'current'],
    [track({}), '未安装', 'current'],
  ])('plug-in state %#', (entry, text, className) => {
    expect(pluginTrackState(entry)).toEqual({ text, className });
  });
});
