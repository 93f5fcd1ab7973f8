// The stage in the karaoke window against a stand-in shell: a pause shows at
// once and an older poll answer cannot undo it, keyboard seeking sends one seek
// with its log lines and maps a rack failure to the rack hint, and leaving the
// page tells main and pauses the player.

import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { demoLyrics } from '../src/preview/mockBackend';
import { KaraokeStage } from '../src/stage/KaraokeStage';
import { RACK_HINT } from '../src/stage/stageMath';
import { initialAppFields, initialPlayerStatus, useAppStore } from '../src/stores/appStore';
import type { PlayerStatus, Song } from '../src/types';
import { deferred } from './convertHarness';
import { installFakeShell, type FakeShell } from './fakeShell';

(globalThis as unknown as { IS_REACT_ACT_ENVIRONMENT: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const song = { id: 'song-1', name: '海边的信', artist: '苏沐', duration: 200 } as Song;

function status(over: Partial<PlayerStatus> = {}): PlayerStatus {
  const base = initialPlayerStatus();
  base.tracks.vocal.is_loaded = true;
  base.tracks.accompaniment.is_loaded = true;
  return { ...base, current_song: song, duration: 200, current_time: 10, is_playing: false, ...over };
}

let shell: FakeShell;
let host: HTMLDivElement;
let root: Root;
let logs: string[];

beforeEach(() => {
  vi.stubGlobal(
    'ResizeObserver',
    class {
      observe() {}
      disconnect() {}
    },
  );
  localStorage.clear();
  useAppStore.setState(initialAppFields());
  shell = installFakeShell('karaoke');
  logs = [];
  shell.commands.player_status = () => status();
  shell.commands.song_lyrics_get = () => demoLyrics();
  shell.commands.track_full_waveform_get = () => ({ samples: [], duration: 0, position: 0 });
  shell.commands.rvc_append_client_log = ({ message }) => {
    logs.push(String(message));
    return null;
  };
  shell.operations['window.exists'] = () => false;
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});

afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  shell.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const mount = async () => {
  await act(async () => root.render(<KaraokeStage />));
  await vi.waitFor(() => expect(host.querySelectorAll('.lyric-line')).toHaveLength(8));
};
const button = (name: string) => host.querySelector<HTMLButtonElement>(`button[data-tip="${name}"]`);
const invoked = (name: string) => shell.calls.filter((call) => call.kind === 'invoke' && call.name === name);

describe('karaoke stage view', () => {
  it('pauses at once, and a poll answer sent before the pause does not undo it', async () => {
    shell.commands.player_status = () => status({ is_playing: true });
    vi.useFakeTimers({ toFake: ['setInterval', 'setTimeout', 'clearInterval', 'clearTimeout'] });
    await mount();
    expect(button('暂停')).not.toBeNull();

    const poll = deferred<PlayerStatus>();
    const pause = deferred<PlayerStatus>();
    shell.commands.player_status = () => poll.promise;
    shell.commands.player_pause = () => pause.promise;
    await act(async () => vi.advanceTimersByTime(900)); // a poll goes out and waits
    expect(invoked('player_status').length).toBeGreaterThanOrEqual(2);

    await act(async () => button('暂停')!.click());
    expect(button('播放')).not.toBeNull(); // before the player answered
    expect(logs).toContain('[PlayerUI] pause 提交 seekBusy=false');

    await act(async () => poll.resolve(status({ is_playing: true, current_time: 11 })));
    expect(useAppStore.getState().status.current_time).toBe(10); // the old answer was dropped
    expect(button('播放')).not.toBeNull();

    await act(async () => pause.resolve(status({ is_playing: false, current_time: 11.2 })));
    expect(button('播放')).not.toBeNull();
    expect(useAppStore.getState().status.current_time).toBe(11.2);
    expect(logs.some((line) => /^\[PlayerUI\] pause 完成 elapsed=\d+ms$/.test(line))).toBe(true);
  });

  it('the round control reads "暂停" while the song plays and "播放" while it does not, whoever started it', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'setTimeout', 'clearInterval', 'clearTimeout'] });
    let playing = false;
    shell.commands.player_status = () => status({ is_playing: playing });
    shell.commands.player_play = () => {
      playing = true;
      return status({ is_playing: true });
    };
    await mount();
    const control = () => host.querySelector<HTMLButtonElement>('.round-control')!;
    const reads = () => [control().dataset.tip, control().getAttribute('aria-label')];
    expect(reads()).toEqual(['播放', '播放']);

    await act(async () => control().click());
    await vi.waitFor(() => expect(reads()).toEqual(['暂停', '暂停']));
    // paused from elsewhere (the main window): the next poll shows it
    playing = false;
    await act(async () => vi.advanceTimersByTime(900));
    await vi.waitFor(() => expect(reads()).toEqual(['播放', '播放']));
    // and started again from elsewhere
    playing = true;
    await act(async () => vi.advanceTimersByTime(900));
    await vi.waitFor(() => expect(reads()).toEqual(['暂停', '暂停']));
  });

  it('holding ArrowRight previews a second per repeat and seeks once on key up; a rack failure shows the rack hint', async () => {
    await mount();
    const seeks: unknown[] = [];
    shell.commands.player_seek = (args) => {
      seeks.push(args.position);
      return Promise.reject('机架音轨预滚超时，已阻止不同步起播：人声插件未报到');
    };
    const slider = host.querySelector<HTMLInputElement>('input[aria-label="播放进度"]')!;
    await vi.waitFor(() => expect(slider.disabled).toBe(false));
    expect(slider.max).toBe('200');
    for (let i = 0; i < 3; i += 1) {
      await act(async () => slider.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true })));
    }
    expect(host.querySelector('.stage-progress.is-seeking')).not.toBeNull();
    expect(seeks).toEqual([]);
    await act(async () => slider.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowRight', bubbles: true })));
    await vi.waitFor(() => expect(host.querySelector('.karaoke-stage-notice')?.textContent).toBe(RACK_HINT));
    expect(seeks).toEqual([13]);
    expect(logs[0]).toBe('[PlayerSeekUI#1] 提交 target=13.000s');
    expect(logs[1]).toMatch(/^\[PlayerSeekUI#1\] 失败 target=13\.000s elapsed=\d+ms error=机架音轨预滚超时/);
    expect(host.querySelector('.stage-progress.is-seeking')).toBeNull();
    expect(slider.disabled).toBe(false);
  });

  it('tells main and pauses the player when the page goes away', async () => {
    await mount();
    shell.commands.player_pause = () => status();
    await act(async () => window.dispatchEvent(new Event('pagehide')));
    expect(shell.calls.some((call) => call.kind === 'emit' && call.name === 'karaoke://closed')).toBe(true);
    expect(invoked('player_pause')).toHaveLength(1);
  });

  it('"完成" closes the window and tells main even when the pause fails', async () => {
    await mount();
    shell.commands.player_pause = () => Promise.reject('音频线程已停止');
    shell.operations['window.close'] = () => null;
    await act(async () => button('完成')!.click());
    await vi.waitFor(() => expect(shell.names('call')).toContain('window.close'));
    expect(shell.calls.find((call) => call.name === 'window.close')?.args).toEqual({ label: 'karaoke' });
    expect(shell.names('emit')).toContain('karaoke://closed');
    expect(useAppStore.getState().karaokeOpen).toBe(false);
  });

  it('shows the placeholder lines for a song without lyrics', async () => {
    shell.commands.song_lyrics_get = () => [];
    await act(async () => root.render(<KaraokeStage />));
    await vi.waitFor(() => expect(host.querySelector('.lyric-line')?.textContent).toBe('苏沐 - 海边的信'));
    expect(host.querySelectorAll('.lyric-line')).toHaveLength(8);
    expect(host.querySelector('.lyric-mask-text')?.getAttribute('data-text')).toBe('苏沐 - 海边的信');
  });
});
