// The content plane: the active navigation view, or the global search results
// while a search is active. Views come from the view registry.

import { useAppStore } from '../stores/appStore';
import { navItem } from './navigation';
import { viewFor, type ViewSlot } from './registry';

function EmptyView({ slot }: { slot: ViewSlot }) {
  const title = slot === 'searchResults' ? '搜索结果' : navItem(slot).title;
  return (
    <div className="nav-empty-view" data-view={slot}>
      <p className="placeholder-title">{title}</p>
      <p className="placeholder-note">该页面正在准备中。</p>
    </div>
  );
}

export function ContentPlane() {
  const activeNav = useAppStore((state) => state.activeNav);
  const searchActive = useAppStore((state) => state.searchActive);
  const slot: ViewSlot = searchActive ? 'searchResults' : activeNav;
  const View = viewFor(slot);
  return (
    <main className="content-plane">
      <div className="nav-content-shell" data-active-view={slot}>
        {View ? <View key={slot} /> : <EmptyView slot={slot} />}
      </div>
    </main>
  );
}
