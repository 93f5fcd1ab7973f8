// The top bar: page title, global search, the settings area ("外观" and
// "更多" with its menu) and the window buttons. The bar drags the window; its
// right side does not.

import { Ellipsis, Palette, Search, X } from 'lucide-react';
import { useCallback, useRef, type FormEvent, type PointerEvent } from 'react';
import { startWindowDrag } from '../bridge/bridge';
import { signOut } from '../session/session';
import { useAppStore } from '../stores/appStore';
import { useAuthStore } from '../stores/authStore';
import { useDismiss } from './dismiss';
import { useFrameStore } from './frameStore';
import { navItem } from './navigation';
import {
  openAboutWindow,
  openAudioWindow,
  openCredit,
  openMessageWindow,
  openRuntimeLogsWindow,
  openSettingsWindow,
  openThemeWindow,
} from './openings';
import { runSettingsMenuHooks } from './registry';
import { SettingsMenu, type SettingsMenuActions } from './SettingsMenu';
import { useUpdateStore } from '../stores/updateStore';
import { softwareUpdateAction } from './update';
import { WindowButtons } from './WindowButtons';

const onDrag = (event: PointerEvent) => startWindowDrag(event.target, event.button);

function PageTitle() {
  const activeNav = useAppStore((state) => state.activeNav);
  const searchActive = useAppStore((state) => state.searchActive);
  const query = useAppStore((state) => state.searchQuery.trim());
  const item = navItem(activeNav);
  const Icon = searchActive ? Search : item.icon;
  return (
    <div className="topbar-title">
      <Icon size={20} aria-hidden="true" />
      <h1>{searchActive ? '搜索结果' : item.title}</h1>
      {searchActive && query ? <span className="topbar-subtitle">「{query}」</span> : null}
    </div>
  );
}

function SearchForm() {
  const query = useAppStore((state) => state.searchQuery);
  const setQuery = useAppStore((state) => state.setSearchQuery);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const app = useAppStore.getState();
    if (!app.searchQuery.trim()) {
      app.clearGlobalSearch();
      return;
    }
    void app.runGlobalSearch(useAuthStore.getState().accessToken, app.searchQuery, 1);
  };

  const clear = () => {
    const app = useAppStore.getState();
    app.setSearchQuery('');
    app.clearGlobalSearch();
  };

  return (
    <form className="topbar-search" data-tour="topbar-search" role="search" onSubmit={submit}>
      <Search size={16} aria-hidden="true" />
      <input
        type="search"
        aria-label="搜索"
        placeholder="搜索我的歌单与云端曲库"
        value={query}
        onChange={(event) => setQuery(event.target.value)}
      />
      {query.trim() ? (
        <button type="button" className="topbar-search-clear" title="清空" aria-label="清空搜索" onClick={clear}>
          <X size={14} aria-hidden="true" />
        </button>
      ) : null}
    </form>
  );
}

function SettingsArea() {
  const open = useFrameStore((state) => state.settingsMenuOpen);
  const unread = useFrameStore((state) => state.hasUnreadNotifications);
  const status = useUpdateStore((state) => state.status);
  const area = useRef<HTMLDivElement>(null);

  const close = useCallback(() => useFrameStore.getState().setSettingsMenuOpen(false), []);
  useDismiss(open, area, close);

  const toggle = () => {
    const next = !useFrameStore.getState().settingsMenuOpen;
    useFrameStore.getState().setSettingsMenuOpen(next);
    if (next) runSettingsMenuHooks();
  };

  const closeFirst = (action: () => void) => () => {
    useFrameStore.getState().setSettingsMenuOpen(false);
    action();
  };

  const actions: SettingsMenuActions = {
    settings: closeFirst(() => void openSettingsWindow()),
    audioDebug: closeFirst(() => void openAudioWindow()),
    creditRules: closeFirst(() => void openCredit('rules')),
    onboarding: closeFirst(() => useFrameStore.getState().setTourOpen(true)),
    messages: closeFirst(() => void openMessageWindow()),
    softwareUpdate: closeFirst(() => void softwareUpdateAction()),
    runtimeLogs: closeFirst(() => void openRuntimeLogsWindow()),
    about: closeFirst(() => void openAboutWindow()),
    switchAccount: closeFirst(() => void signOut('switch-account')),
    logOut: closeFirst(() => void signOut('logout')),
  };

  return (
    <div className="topbar-settings" data-tour="topbar-settings" ref={area}>
      <button type="button" className="titlebar-button" title="外观" onClick={() => void openThemeWindow()}>
        <Palette size={16} aria-hidden="true" />
        <span>外观</span>
      </button>
      <button
        type="button"
        className={unread ? 'titlebar-button has-unread' : 'titlebar-button'}
        title="更多"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={toggle}
      >
        <Ellipsis size={16} aria-hidden="true" />
        <span>更多</span>
      </button>
      <SettingsMenu
        open={open}
        hasUnreadMessages={unread}
        hasSoftwareUpdate={status === 'available'}
        updateChecking={status === 'checking'}
        actions={actions}
      />
    </div>
  );
}

export function TopBar() {
  return (
    <header className="topbar" onPointerDown={onDrag}>
      <PageTitle />
      <div className="topbar-right" data-no-drag="">
        <SearchForm />
        <SettingsArea />
        <WindowButtons className="window-buttons" />
      </div>
    </header>
  );
}
