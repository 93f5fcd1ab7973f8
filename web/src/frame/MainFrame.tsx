// The signed-in main window: sidebar, top bar, content plane, the registered
// overlays and, in browser preview mode, the in-page dialog.

import { ContentPlane } from './ContentPlane';
import { Overlays } from './Overlays';
import { PageDialog } from './PageDialog';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

export function MainFrame() {
  return (
    <div className="app-frame">
      <Sidebar />
      <div className="frame-main">
        <TopBar />
        <ContentPlane />
      </div>
      <Overlays />
      <PageDialog />
    </div>
  );
}
