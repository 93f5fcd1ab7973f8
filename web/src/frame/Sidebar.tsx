// The sidebar: the profile with its credit badges, the navigation list and the
// software update line. The sidebar drags the window; its controls do not.

import type { PointerEvent } from 'react';
import { startWindowDrag } from '../bridge/bridge';
import { useAppStore } from '../stores/appStore';
import { SidebarProfile } from './SidebarProfile';
import { NAV_ITEMS, navTourTarget, selectView, SIDEBAR_ORDER } from './navigation';
import { useFrameStore } from './frameStore';
import { useUpdateStore } from '../stores/updateStore';
import { softwareUpdateAction } from './update';

const onDrag = (event: PointerEvent) => startWindowDrag(event.target, event.button);

/** The version the sidebar offers: the trimmed version of a found update, only while it is "available". */
export function availableVersion(status: string, version: string | null | undefined): string {
  return status === 'available' ? (version ?? '').trim() : '';
}

export function Sidebar() {
  const activeNav = useAppStore((state) => state.activeNav);
  const version = useUpdateStore((state) => availableVersion(state.status, state.update?.version));

  return (
    <aside className="sidebar" onPointerDown={onDrag}>
      <div className="sidebar-brand">
        <img src="/nabric-logo.png" alt="" width={28} height={28} />
        <span>Moravel</span>
      </div>
      <SidebarProfile />
      <nav className="nav-list" aria-label="导航" data-no-drag="">
        {SIDEBAR_ORDER.map((id) => {
          const item = NAV_ITEMS.find((entry) => entry.id === id)!;
          const Icon = item.icon;
          const active = id === activeNav;
          return (
            <button
              key={id}
              type="button"
              className={active ? 'active' : undefined}
              aria-current={active ? 'page' : undefined}
              data-tour={navTourTarget(id)}
              data-nav={id}
              onClick={() => {
                useFrameStore.getState().setProfilePanelOpen(false);
                selectView(id);
              }}
            >
              <Icon size={18} aria-hidden="true" />
              <span>{item.title}</span>
            </button>
          );
        })}
      </nav>
      {version ? (
        <div className="sidebar-update" data-no-drag="">
          <span className="sidebar-update-summary" title={`发现新版本 v${version}`}>
            发现新版本 v{version}
          </span>
          <button type="button" className="sidebar-update-action" onClick={() => void softwareUpdateAction()}>
            立即更新
          </button>
        </div>
      ) : null}
    </aside>
  );
}
