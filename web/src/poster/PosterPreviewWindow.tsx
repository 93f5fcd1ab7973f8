// The poster preview window: the last previewed poster, fitted to the screen.

import { LoaderCircle, X } from 'lucide-react';
import { useState } from 'react';
import { closeCurrentWindow, isDesktop, resizeCurrentWindow } from '../bridge/bridge';
import { EVENTS } from '../bridge/events';
import { STORAGE_KEYS, storageGet, storageSet } from '../bridge/storageKeys';
import { dragRegionProps } from '../views/WindowTitleBar';
import { useShellEvent } from './useShellEvent';
import { fitPreviewWindow } from './rules';
import { usePosterImage } from './usePosterImage';
import './poster.css';

interface PreviewRecord {
  url: string;
  title: string;
}

function asRecord(value: unknown): PreviewRecord | null {
  if (!value || typeof value !== 'object') return null;
  const { url, title } = value as { url?: unknown; title?: unknown };
  if (typeof url !== 'string' || !url) return null;
  return { url, title: typeof title === 'string' ? title : '' };
}

export function storedPreview(): PreviewRecord | null {
  try {
    return asRecord(JSON.parse(storageGet(STORAGE_KEYS.playlistPreview) ?? 'null'));
  } catch {
    return null;
  }
}

export function PosterPreviewWindow() {
  const [record, setRecord] = useState<PreviewRecord | null>(storedPreview);
  // each opening fetches afresh, so an address that failed once is tried again
  const [openings, setOpenings] = useState(0);

  useShellEvent(EVENTS.playlistPreviewOpen, (payload) => {
    const next = asRecord(payload);
    if (!next) return;
    setRecord(next);
    setOpenings((count) => count + 1);
    storageSet(STORAGE_KEYS.playlistPreview, JSON.stringify(next));
  });

  const picture = usePosterImage(record?.url ?? '', openings);
  const title = record?.title.trim() || '歌单海报预览';

  const fit = (image: HTMLImageElement) => {
    if (!isDesktop() || !image.naturalWidth || !image.naturalHeight) return;
    const size = fitPreviewWindow(image.naturalWidth, image.naturalHeight, window.screen?.availWidth, window.screen?.availHeight);
    void resizeCurrentWindow(size.width, size.height);
  };

  return (
    <div className="window-view playlist-preview-dialog" data-view="playlist-preview">
      <header className="poster-window-head" {...dragRegionProps}>
        <span className="poster-window-title">{title}</span>
        <button type="button" className="maker-icon-button" title="关闭" aria-label="关闭" onClick={() => void closeCurrentWindow()}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <main className="poster-preview-body">
        {record && !picture.failed ? (
          picture.src ? (
            <img src={picture.src} alt={title} onLoad={(event) => fit(event.currentTarget)} onError={picture.markFailed} />
          ) : (
            <LoaderCircle size={28} className="maker-spin poster-preview-loading" aria-label="加载中" />
          )
        ) : (
          <p className="poster-preview-note">{picture.failed ? '图片加载失败，链接可能已过期' : '暂无预览图片'}</p>
        )}
      </main>
    </div>
  );
}
