// The about dialog and its window ("about"): logo, name, version and the
// rights notice. Inside the shell the version is asked of the shell each time
// the dialog opens.

import { Info } from 'lucide-react';
import { useEffect, useState } from 'react';
import { appVersion, closeCurrentWindow, isDesktop } from '../bridge/bridge';
import { APP_VERSION } from '../config';
import type { WindowViewProps } from '../frame/registry';
import { DialogHeader } from '../views/WindowTitleBar';

export function AboutDialog({ open, onClose }: { open: boolean; onClose(): void }) {
  const [version, setVersion] = useState(APP_VERSION);

  useEffect(() => {
    if (!open) return;
    setVersion(APP_VERSION);
    if (!isDesktop()) return;
    let current = true;
    void appVersion().then((answer) => {
      if (current) setVersion(answer.trim() || APP_VERSION);
    });
    return () => {
      current = false;
    };
  }, [open]);

  if (!open) return null;
  return (
    <div className="about-dialog">
      <DialogHeader icon={Info} title="关于" onClose={onClose} />
      <div className="about-body">
        <img className="about-logo" src="/nabric-logo.png" alt="" width={56} height={56} />
        <div>
          <div className="about-title">Moravel</div>
          <div className="about-version">版本 {version}</div>
          <div className="about-rights">© Nabric. 保留所有权利。</div>
        </div>
      </div>
    </div>
  );
}

export function AboutWindow({ onClose }: WindowViewProps) {
  return <AboutDialog open onClose={() => (onClose ? onClose() : void closeCurrentWindow())} />;
}
