// The bar at the bottom of the main window while a cloud track is previewed:
// title, play and pause, the lyric lines, the 45-second meter and close.

import './lists.css';
import { LoaderCircle, Pause, Play, X } from 'lucide-react';
import { useEffect } from 'react';
import type { CloudPreview } from '../stores/appStore';
import { formatClock } from './formats';
import { meterPercent, previewLyricLines, previewPosition } from './previewLyrics';

export const PREVIEW_REFRESH_MS = 600;

export interface CloudPreviewBarProps {
  preview: CloudPreview;
  onTogglePlayback: () => void;
  onClose: () => void;
  onRefresh: () => void;
}

export function CloudPreviewBar({ preview, onTogglePlayback, onClose, onRefresh }: CloudPreviewBarProps) {
  const songId = preview.song?.id ?? null;
  useEffect(() => {
    if (!songId) return;
    const timer = setInterval(onRefresh, PREVIEW_REFRESH_MS);
    return () => clearInterval(timer);
  }, [songId, onRefresh]);

  if (!preview.track) return null;
  const { song, track, status, loading, error, limitSeconds } = preview;
  const playing = status.is_playing;
  const position = previewPosition(status.current_time, limitSeconds);
  const lines = previewLyricLines(preview.lyrics, position);
  const firstLine = loading ? '加载中...' : error || lines.current;
  const secondLine = error ? '' : lines.next;
  return (
    <section className="cloud-preview-bar" aria-label="云端歌曲试听">
      <div className="cloud-preview-title">
        <strong title={song?.name || track.title || '试听'}>{song?.name || track.title || '试听'}</strong>
        <span>{song?.artist || track.artist || '-'}</span>
      </div>
      <button
        type="button"
        className="cloud-preview-play"
        disabled={loading || !song}
        title={playing ? '暂停试听' : '播放试听'}
        aria-label={playing ? '暂停试听' : '播放试听'}
        onClick={onTogglePlayback}
      >
        {loading ? (
          <LoaderCircle size={18} className="spin" aria-hidden="true" />
        ) : playing ? (
          <Pause size={18} aria-hidden="true" />
        ) : (
          <Play size={18} aria-hidden="true" />
        )}
      </button>
      <div className="cloud-preview-lyrics">
        <span className={error && !loading ? 'cloud-preview-line is-error' : 'cloud-preview-line'}>{firstLine}</span>
        <span className="cloud-preview-line is-next">{secondLine}</span>
      </div>
      <div className="cloud-preview-meter">
        <span className="cloud-preview-time">
          {formatClock(position)} / {formatClock(limitSeconds)}
        </span>
        <div
          className="cloud-preview-progress"
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={limitSeconds}
          aria-valuenow={Math.floor(Math.max(0, position))}
        >
          <div className="cloud-preview-progress-fill" style={{ width: `${meterPercent(position, limitSeconds)}%` }} />
        </div>
      </div>
      <button type="button" className="cloud-preview-close" title="关闭试听" aria-label="关闭试听" onClick={onClose}>
        <X size={16} aria-hidden="true" />
      </button>
    </section>
  );
}
