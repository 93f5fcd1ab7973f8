// The one table of the song lists: fixed columns (name, artist, meta, status,
// trailing), rows rendered in a window of the scroll container, an optional
// footer and the scroll-to-top button.

import './lists.css';
import { ArrowUp } from 'lucide-react';
import { Fragment, memo, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { afterNextFrame, useVirtualRows } from './virtualRows';

export const SCROLL_TOP_THRESHOLD = 240;

/** Memoised: the table renders again on every move of its row window, the button has no reason to. */
export const ScrollToTopFab = memo(function ScrollToTopFab({ scrollRef }: { scrollRef: RefObject<HTMLElement | null> }) {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const scroller = scrollRef.current;
    if (!scroller) return;
    const update = () => setVisible(scroller.scrollTop > SCROLL_TOP_THRESHOLD);
    // the offset is read once the table's first frame is painted: read while the table mounts,
    // it would make the browser lay the view out inside the click that showed it
    const cancel = afterNextFrame(update);
    scroller.addEventListener('scroll', update, { passive: true });
    return () => {
      cancel();
      scroller.removeEventListener('scroll', update);
    };
  }, [scrollRef]);
  return (
    <button
      type="button"
      className={`scroll-to-top-fab${visible ? ' is-visible' : ''}`}
      title="返回顶部"
      aria-label="返回顶部"
      tabIndex={visible ? 0 : -1}
      onClick={() => scrollRef.current?.scrollTo({ top: 0, behavior: 'smooth' })}
    >
      <ArrowUp size={18} aria-hidden="true" />
    </button>
  );
});

/** Name and artist cells, the same in every table. */
export function NameCells({ name, artist }: { name: string; artist: string }) {
  return (
    <>
      <td className="song-name">
        <span className="song-title" title={name}>
          {name}
        </span>
      </td>
      <td className="song-artist-col">{artist || '-'}</td>
    </>
  );
}

export interface VirtualTableProps<T> {
  items: readonly T[];
  rowKey: (item: T) => string | number;
  /** The row of `items[index]`; `rowIndex` is its aria-rowindex (the header is row 1). */
  renderRow: (item: T, rowIndex: number) => ReactNode;
  metaHeader: string;
  className?: string;
  footer?: ReactNode;
  scrollTopButton?: boolean;
}

export function VirtualTable<T>({ items, rowKey, renderRow, metaHeader, className, footer, scrollTopButton }: VirtualTableProps<T>) {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const bodyRef = useRef<HTMLTableSectionElement | null>(null);
  const rows = useVirtualRows(items.length, bodyRef);
  const shown: ReactNode[] = [];
  for (let index = rows.start; index < rows.end; index += 1) {
    const item = items[index]!;
    shown.push(<Fragment key={rowKey(item)}>{renderRow(item, index + 2)}</Fragment>);
  }
  return (
    <div className="song-table-wrap is-scroll">
      <div className="song-table-scroll" ref={scrollRef}>
        <table className={className ? `song-table ${className}` : 'song-table'} aria-rowcount={items.length + 1}>
          <colgroup>
            <col className="song-name-col-width" />
            <col className="song-artist-col-width" />
            <col className="song-meta-col-width" />
            <col className="song-status-col-width" />
            <col className="song-trailing-col-width" />
          </colgroup>
          <thead>
            <tr>
              <th className="song-name" scope="col">
                歌名
              </th>
              <th className="song-artist-col" scope="col">
                歌手
              </th>
              <th className="song-meta-col" scope="col">
                {metaHeader}
              </th>
              <th className="song-status-col" aria-hidden="true" />
              <th className="song-trailing-col" scope="col">
                时长
              </th>
            </tr>
          </thead>
          <tbody ref={bodyRef}>
            {rows.before > 0 ? <Spacer height={rows.before} /> : null}
            {shown}
            {rows.after > 0 ? <Spacer height={rows.after} /> : null}
          </tbody>
        </table>
        {footer}
      </div>
      {scrollTopButton ? <ScrollToTopFab scrollRef={scrollRef} /> : null}
    </div>
  );
}

function Spacer({ height }: { height: number }) {
  return (
    <tr className="song-table-spacer" aria-hidden="true" style={{ height }}>
      <td colSpan={5} />
    </tr>
  );
}

export function EmptyList({ text, tour }: { text: string; tour?: string }) {
  return (
    <div className="song-table-wrap is-empty" data-tour={tour}>
      {text}
    </div>
  );
}
