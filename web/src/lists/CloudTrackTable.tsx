// The cloud library as a table ("我要点歌", "推荐" and the search's cloud hits):
// heat and categories, the "已点" badge, preview, "K歌" for tracks my
// playlist can sing at once, "点歌" with the conversion progress, and paging.

import { Flame, LoaderCircle, Pause, Play } from 'lucide-react';
import { memo } from 'react';
import type { CloudTrack, PageInfo } from '../cloud/types';
import type { Song } from '../types';
import { conversionBusy, convertRowLook, type ConvertProgress, type ConvertRowLook } from './convertProgress';
import { formatDuration, formatHeat } from './formats';
import { karaokeSongFor, type KaraokeIndex } from './karaokeIndex';
import { SingButton } from './SongTable';
import { EmptyList, NameCells, VirtualTable } from './VirtualTable';

export interface PreviewState {
  trackId: number | null;
  playing: boolean;
  loading: boolean;
}

export interface CloudTrackTableProps {
  tracks: readonly CloudTrack[];
  page: PageInfo | null;
  loading: boolean;
  progress: ConvertProgress | null;
  generated: ReadonlySet<number>;
  preview: PreviewState;
  onLoadMore: (page: number, options: { append: boolean }) => void;
  onRequestConversion: (track: CloudTrack) => void;
  onTogglePreview: (track: CloudTrack) => void;
  /** In the search results: tracks that my playlist can sing get a "K歌" button. */
  karaokeIndex?: KaraokeIndex;
  onSing?: (song: Song) => void;
  className?: string;
  scrollTopButton?: boolean;
  /** What an empty list says when it is not loading. */
  emptyText?: string;
}

/** Whether another page follows: a missing page counts as page 1 of 1. */
export function hasMorePages(page: PageInfo | null): boolean {
  const current = page?.page ?? 1;
  const total = page?.totalPages ?? 1;
  return current < total;
}

export function PagingFooter({ page, loading, onLoadMore }: Pick<CloudTrackTableProps, 'page' | 'loading' | 'onLoadMore'>) {
  if (!loading && !hasMorePages(page)) return null;
  return (
    <div className="song-scroll-footer">
      {loading ? (
        <span className="song-scroll-status">加载中...</span>
      ) : (
        <button type="button" className="song-scroll-more" onClick={() => onLoadMore((page?.page ?? 1) + 1, { append: true })}>
          加载更多
        </button>
      )}
    </div>
  );
}

/** A row's preview button: whether the preview is on its track and in which state, or locked while another loads. */
type RowPreview = 'none' | 'loading' | 'playing' | 'paused' | 'locked';

function rowPreview(state: PreviewState, trackId: number): RowPreview {
  if (state.trackId !== trackId) return state.loading ? 'locked' : 'none';
  if (state.loading) return 'loading';
  return state.playing ? 'playing' : 'paused';
}

function PreviewButton({ preview, onToggle }: { preview: RowPreview; onToggle: () => void }) {
  const mine = preview !== 'none' && preview !== 'locked';
  return (
    <button
      type="button"
      className={mine ? 'sing-btn cloud-preview-btn active' : 'sing-btn cloud-preview-btn'}
      disabled={preview === 'locked'}
      onClick={onToggle}
    >
      {preview === 'loading' ? (
        <LoaderCircle size={15} className="spin" aria-hidden="true" />
      ) : preview === 'playing' ? (
        <Pause size={15} aria-hidden="true" />
      ) : (
        <Play size={15} aria-hidden="true" />
      )}
      {preview === 'loading' ? '加载' : '试听'}
    </button>
  );
}

interface CloudRowProps {
  track: CloudTrack;
  rowIndex: number;
  look: ConvertRowLook;
  generated: boolean;
  preview: RowPreview;
  singable: Song | null;
  busy: boolean;
  onTogglePreview: (track: CloudTrack) => void;
  onRequestConversion: (track: CloudTrack) => void;
  onSing?: (song: Song) => void;
}

/**
 * One track's row. Like my playlist's rows it renders again only when what it shows changes (the
 * views pass handlers that stay the same): a scroll step builds the rows coming in, and a preview
 * or a conversion renders the rows it concerns.
 */
const CloudRow = memo(function CloudRow({
  track,
  rowIndex,
  look,
  generated,
  preview,
  singable,
  busy,
  onTogglePreview,
  onRequestConversion,
  onSing,
}: CloudRowProps) {
  return (
    <tr
      className={look.rowClass ? `song-row ${look.rowClass}` : 'song-row'}
      style={look.style}
      data-track-id={track.id}
      aria-rowindex={rowIndex}
    >
      <NameCells name={track.title} artist={track.artist} />
      <td className="song-meta-col">
        <span className="cloud-song-meta">
          <span className="cloud-heat" title="热度">
            <Flame size={13} aria-hidden="true" />
            {formatHeat(track.generationCount)}
          </span>
          {(track.categories ?? [])
            .filter((category) => category.status)
            .map((category) => (
              <span key={category.code} className="cloud-category-badge">
                {category.label}
              </span>
            ))}
        </span>
      </td>
      <td className="song-status-col" aria-hidden="true">
        {generated ? (
          <span className="cloud-generated-badge" title="已在我的歌单">
            已点
          </span>
        ) : null}
      </td>
      <td className="song-trailing-col">
        <span className="song-duration">{formatDuration(track.durationSeconds)}</span>
        <span className="song-actions" data-tour={rowIndex === 2 ? 'cloud-convert-area' : undefined}>
          <PreviewButton preview={preview} onToggle={() => onTogglePreview(track)} />
          {singable && onSing ? <SingButton onClick={() => onSing(singable)} /> : null}
          <button
            type="button"
            className={look.stateClass ? `sing-btn cloud-import-btn ${look.stateClass}` : 'sing-btn cloud-import-btn'}
            disabled={busy}
            onClick={() => onRequestConversion(track)}
          >
            {look.buttonLabel}
          </button>
        </span>
      </td>
    </tr>
  );
});

export function CloudTrackTable(props: CloudTrackTableProps) {
  const { tracks, page, loading, progress, generated, preview, karaokeIndex, onSing } = props;
  if (!tracks.length) return <EmptyList text={loading ? '加载中...' : (props.emptyText ?? '暂无歌曲')} tour="cloud-convert-area" />;
  const busy = conversionBusy(progress);
  return (
    <VirtualTable
      items={tracks}
      rowKey={(track) => track.id}
      metaHeader="标签"
      className={props.className}
      scrollTopButton={props.scrollTopButton ?? true}
      footer={<PagingFooter page={page} loading={loading} onLoadMore={props.onLoadMore} />}
      renderRow={(track, rowIndex) => (
        <CloudRow
          track={track}
          rowIndex={rowIndex}
          look={convertRowLook(track.id, progress)}
          generated={generated.has(track.id)}
          preview={rowPreview(preview, track.id)}
          singable={karaokeIndex && onSing ? karaokeSongFor(karaokeIndex, track) : null}
          busy={busy}
          onTogglePreview={props.onTogglePreview}
          onRequestConversion={props.onRequestConversion}
          onSing={onSing}
        />
      )}
    />
  );
}
