// Remote images inside the shell come from the native guarded fetch as data
// URLs: one fetch per address, a failed fetch shows nothing and may be tried
// again, and the answer for an address the page no longer wants never
// replaces the newer one.

import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { remoteImageSource, useRemoteImage } from '../src/images/remoteImage';
import { installFakeShell, type FakeShell } from './fakeShell';
import { root, useReactRoot } from './reactRoot';

let shell: FakeShell;
let shown: string[];

function Probe({ url }: { url: string }) {
  const src = useRemoteImage(url);
  shown.push(src);
  return null;
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

beforeEach(() => {
  shell = installFakeShell('main');
  shown = [];
});

afterEach(() => {
  shell.remove();
});

useReactRoot();

describe('remote images inside the shell', () => {
  it('fetches an address once through the native command and passes data URLs through', async () => {
    shell.commands.fetch_remote_image = ({ url }) => `data:image/png;base64,${btoa(String(url))}`;
    const url = 'https://bucket.oss.test/a-once.png';
    expect(await remoteImageSource(url)).toBe(`data:image/png;base64,${btoa(url)}`);
    expect(await remoteImageSource(url)).toBe(`data:image/png;base64,${btoa(url)}`);
    expect(await remoteImageSource('data:image/png;base64,AAAA')).toBe('data:image/png;base64,AAAA');
    expect(await remoteImageSource('')).toBe('');
    expect(shell.names('invoke')).toEqual(['fetch_remote_image']);
  });

  it('shows nothing for a refused address and asks again next time', async () => {
    let refuse = true;
    shell.commands.fetch_remote_image = () => {
      if (refuse) throw '不允许访问本机或内网下载地址';
      return 'data:image/png;base64,BBBB';
    };
    const url = 'https://bucket.oss.test/b-refused.png';
    await act(async () => root.render(<Probe url={url} />));
    await settle();
    expect(shown.at(-1)).toBe('');
    refuse = false;
    expect(await remoteImageSource(url)).toBe('data:image/png;base64,BBBB');
    expect(shell.names('invoke')).toEqual(['fetch_remote_image', 'fetch_remote_image']);
  });

  it('never lets a late answer for an old address replace the newer image', async () => {
    const pending = new Map<string, (value: string) => void>();
    shell.commands.fetch_remote_image = ({ url }) => new Promise<string>((resolve) => pending.set(String(url), resolve));
    const old = 'https://bucket.oss.test/c-old.png';
    const fresh = 'https://bucket.oss.test/c-new.png';
    await act(async () => root.render(<Probe url={old} />));
    await act(async () => root.render(<Probe url={fresh} />));
    await settle();
    await act(async () => pending.get(fresh)!('data:image/png;base64,NEW'));
    await settle();
    expect(shown.at(-1)).toBe('data:image/png;base64,NEW');
    await act(async () => pending.get(old)!('data:image/png;base64,OLD'));
    await settle();
    expect(shown.at(-1)).toBe('data:image/png;base64,NEW');
    expect(shown).not.toContain('data:image/png;base64,OLD');
  });
});
