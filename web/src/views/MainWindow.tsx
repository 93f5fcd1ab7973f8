// The main window's frame: title bar with the appearance button, my playlist
// and the play queue. The full navigation views fill this frame later.

import { Minus, Palette, X } from 'lucide-react';
import { useEffect, useState } from 'react';
import { isDesktop, minimizeCurrentWindow, openWindow, quitApplication } from '../bridge/bridge';
import { onSkinChanged, onThemeChanged } from '../bridge/events';
import { useAppStore } from '../stores/appStore';
import { applySkin, applyTheme } from '../theme/apply';
import { CloudNotice, MAIN_NOTICE_MS } from './Notice';
import { ThemePicker } from './ThemePicker';
import { dragRegionProps } from './WindowTitleBar';

export function MainWindow() {
  const songs = useAppStore((state) => state.songs);
  const queued = useAppStore((state) => state.queued);
  const loading = useAppStore((state) => state.loading);
  const error = useAppStore((state) => state.error);
  const init = useAppStore((state) => state.init);
  const [themeDialog, setThemeDialog] = useState(false);

  useEffect(() => {
    void init();
    // keep the configuration copy in step with the pickers of other windows
    const stops = [
      onThemeChanged((themeId) => {
        const config = useAppStore.getState().config;
        if (config) useAppStore.setState({ config: { ...config, theme_id: applyTheme(themeId) } });
      }),
      onSkinChanged((skinId) => {
        applySkin();
        const config = useAppStore.getState().config;
        if (config) useAppStore.setState({ config: { ...config, ui_skin: skinId } });
      }),
    ];
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()));
  }, [init]);

  const openAppearance = () => {
    if (isDesktop()) void openWindow('theme');
    else setThemeDialog(true);
  };

  return (
    <div className="main-window">
      <header className="main-titlebar" {...dragRegionProps}>
        <span className="main-brand">
          <img src="/nabric-logo.svg" alt="" width={22} height={22} />
          Moravel
        </span>
        <span className="main-titlebar-actions">
          <button type="button" className="titlebar-button" title="外观" onClick={openAppearance}>
            <Palette size={16} aria-hidden="true" />
            <span>外观</span>
          </button>
          {isDesktop() ? (
            <>
              <button type="button" className="titlebar-icon" title="最小化" onClick={() => void minimizeCurrentWindow()}>
                <Minus size={16} aria-hidden="true" />
              </button>
              <button type="button" className="titlebar-icon" title="关闭" onClick={() => void quitApplication()}>
                <X size={16} aria-hidden="true" />
              </button>
            </>
          ) : null}
        </span>
      </header>
      <CloudNotice durationMs={MAIN_NOTICE_MS} />
      <main className="main-content">
        <section className="main-section" aria-labelledby="my-playlist-heading">
          <h2 id="my-playlist-heading">
            我的歌单 <span className="main-count">{songs.length}</span>
          </h2>
          {error ? <p className="main-error">{error}</p> : null}
          {loading && !songs.length ? <p className="main-muted">正在加载…</p> : null}
          <ul className="song-list">
            {songs.map((song) => (
              <li key={song.id} className="song-row" data-song-id={song.id}>
                <span className="song-name">{song.name}</span>
                <span className="song-artist">{song.artist}</span>
              </li>
            ))}
          </ul>
        </section>
        <aside className="main-section main-queue" aria-labelledby="queue-heading">
          <h2 id="queue-heading">
            播放队列 <span className="main-count">{queued.length}</span>
          </h2>
          {queued.length === 0 ? <p className="main-muted">队列为空</p> : null}
          <ul className="song-list">
            {queued.map((item) => (
              <li key={item.queue_id} className="song-row">
                <span className="song-name">{item.song.name}</span>
                <span className="song-artist">{item.song.artist}</span>
              </li>
            ))}
          </ul>
        </aside>
      </main>
      {themeDialog ? (
        <div className="modal-layer" role="dialog" aria-label="外观">
          <div className="modal-dialog theme-dialog">
            <ThemePicker onClose={() => setThemeDialog(false)} />
          </div>
        </div>
      ) : null}
    </div>
  );
}
