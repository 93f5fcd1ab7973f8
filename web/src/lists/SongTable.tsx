// My playlist as a table, and the local hits of the search: "K歌" on every
// row, delete on my playlist's rows.

import { memo } from 'react';
import type { Song } from '../types';
import { formatDuration, formatPlayCount } from './formats';
import { MIC_ICON, TRASH_ICON } from './rowIcons';
import { EmptyList, NameCells, VirtualTable } from './VirtualTable';

export interface SongTableProps {
  songs: readonly Song[];
  /** The view showing the table: "works" names the delete button after the folder it removes. */
  mode: string;
  highlightId?: string | null;
  onSing: (song: Song) => void;
  /** Without it the rows have no delete button (the search's local hits). */
  onDelete?: (song: Song) => void;
  className?: string;
  scrollTopButton?: boolean;
}

export function SingButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" className="sing-btn" onClick={onClick}>
      {MIC_ICON}
      K歌
    </button>
  );
}

interface SongRowProps {
  song: Song;
  rowIndex: number;
  highlighted: boolean;
  deleteTitle: string;
  onSing: (song: Song) => void;
  onDelete?: (song: Song) => void;
}

/**
 * One song's row. A row renders again only when its own props change: while the list scrolls, the
 * rows that stay in the window are left alone and only those coming in are built.
 */
const SongRow = memo(function SongRow({ song, rowIndex, highlighted, deleteTitle, onSing, onDelete }: SongRowProps) {
  return (
    <tr className={highlighted ? 'song-row song-row-highlight' : 'song-row'} data-song-id={song.id} aria-rowindex={rowIndex}>
      <NameCells name={song.name} artist={song.artist} />
      <td className="song-meta-col">{formatPlayCount(song.play_count)}</td>
      <td className="song-status-col" aria-hidden="true" />
      <td className="song-trailing-col">
        <span className="song-duration">{formatDuration(song.duration)}</span>
        <span className="song-actions">
          <SingButton onClick={() => onSing(song)} />
          {onDelete ? (
            <button type="button" className="delete-btn" title={deleteTitle} aria-label={deleteTitle} onClick={() => onDelete(song)}>
              {TRASH_ICON}
            </button>
          ) : null}
        </span>
      </td>
    </tr>
  );
});

export function SongTable({ songs, mode, highlightId, onSing, onDelete, className, scrollTopButton = true }: SongTableProps) {
  if (!songs.length) return <EmptyList text="暂无歌曲" />;
  const deleteTitle = mode === 'works' ? '删除本地歌单目录' : '删除';
  return (
    <VirtualTable
      items={songs}
      rowKey={(song) => song.id}
      metaHeader=""
      className={className}
      scrollTopButton={scrollTopButton}
      renderRow={(song, rowIndex) => (
        <SongRow
          song={song}
          rowIndex={rowIndex}
          highlighted={song.id === highlightId}
          deleteTitle={deleteTitle}
          onSing={onSing}
          onDelete={onDelete}
        />
      )}
    />
  );
}
