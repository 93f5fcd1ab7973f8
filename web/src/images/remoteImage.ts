// Remote images (avatars, object-storage pictures) reach the page through a
// guarded native fetch inside the shell: the native side checks the address
// against the download guard, fetches it with its own HTTP client and answers
// a data URL. The page's policy never has to admit a whole storage provider.
// In browser preview mode the browser loads the address itself.

import { useEffect, useState } from 'react';
import { invokeCommand, isDesktop } from '../bridge/bridge';

const MAX_CACHED = 48;
const cache = new Map<string, Promise<string>>();

/** An image source for `url`: a data URL fetched natively inside the shell, the URL itself elsewhere. */
export function remoteImageSource(url: string): Promise<string> {
  if (!url) return Promise.resolve('');
  if (/^(data|blob):/i.test(url) || !isDesktop()) return Promise.resolve(url);
  const known = cache.get(url);
  if (known) return known;
  const pending = invokeCommand<string>('fetch_remote_image', { url });
  cache.set(url, pending);
  pending.catch(() => cache.delete(url));
  if (cache.size > MAX_CACHED) cache.delete(cache.keys().next().value as string);
  return pending;
}

/** The displayable source of `url` ("" while it loads or when it cannot be fetched); a later URL wins. */
export function useRemoteImage(url: string | null | undefined): string {
  const wanted = (url ?? '').trim();
  const [source, setSource] = useState<{ url: string; src: string }>({ url: '', src: '' });
  useEffect(() => {
    let current = true;
    remoteImageSource(wanted).then(
      (src) => current && setSource({ url: wanted, src }),
      (error) => {
        if (!current) return;
        console.warn('远程图片加载失败', error);
        setSource({ url: wanted, src: '' });
      },
    );
    return () => {
      current = false;
    };
  }, [wanted]);
  return source.url === wanted ? source.src : '';
}
