// The global search's results: a status line, my playlist's hits, the cloud
// library's hits with paging, all in one scrolling list.

import { Cloud, ListMusic } from 'lucide-react';
import type { CloudTrack, PageInfo } from '../cloud/types';
import type { Song } from '../types';
import { CloudTrackTable, type PreviewState } from './CloudTrackTable';
import type { ConvertProgress } from './convertProgress';
import type { KaraokeIndex } from './karaokeIndex';
import { SongTable } from './SongTable';
import { EmptyList } from './VirtualTable';

export interface SearchResultsViewProps {
  query: string;
  localHits: readonly Song[];
  cloudHits: readonly CloudTrack[];
  cloudPage: PageInfo | null;
  loading: boolean;
  error: string;
  karaokeIndex: KaraokeIndex;
  generated: ReadonlySet<number>;
  progress: ConvertProgress | null;
  preview: PreviewState;
  onLoadMore: (page: number, options: { append: boolean }) => void;
  onSing: (song: Song) => void;
  onRequestConversion: (track: CloudTrack) => void;
  onTogglePreview: (track: CloudTrack) => void;
}

export function SearchResultsView(props: SearchResultsViewProps) {
  const { localHits, cloudHits, cloudPage, loading, error } = props;
  const showCloud = cloudHits.length > 0 || (cloudPage?.total ?? 0) > 0;
  const nothing = !loading && !localHits.length && !showCloud;
  return (
    <div className="search-results-view is-scroll is-player-search">
      {loading || error ? (
        <div className="library-actions" role="status">
          {loading ? <span className="search-status">搜索中...</span> : null}
          {error ? <span className="search-error" role="alert">{error}</span> : null}
        </div>
      ) : null}
      {nothing ? <EmptyList text={props.query.trim() ? '未找到相关歌曲' : '请输入关键词搜索'} /> : null}
      {localHits.length ? (
        <section className="search-section" aria-label="我的歌单命中">
          <h3 className="search-section-heading">
            <ListMusic size={16} aria-hidden="true" />
            我的歌单
          </h3>
          <SongTable songs={localHits} mode="search" onSing={props.onSing} className="search-local-table" scrollTopButton={false} />
        </section>
      ) : null}
      {showCloud ? (
        <section className="search-section" aria-label="云端曲库命中">
          <h3 className="search-section-heading">
            <Cloud size={16} aria-hidden="true" />
            云端曲库
          </h3>
          {cloudHits.length ? (
            <CloudTrackTable
              tracks={cloudHits}
              page={cloudPage}
              loading={loading}
              progress={props.progress}
              generated={props.generated}
              preview={props.preview}
              karaokeIndex={props.karaokeIndex}
              onSing={props.onSing}
              onLoadMore={props.onLoadMore}
              onRequestConversion={props.onRequestConversion}
              onTogglePreview={props.onTogglePreview}
              className="search-cloud-table"
              scrollTopButton={false}
            />
          ) : (
            <EmptyList text={loading ? '加载中...' : '本页暂无云端结果'} />
          )}
        </section>
      ) : null}
    </div>
  );
}
