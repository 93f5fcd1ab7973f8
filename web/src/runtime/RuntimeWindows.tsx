// The two runtime windows: each shows its dialog, always open, backed by the
// native commands; the download window passes every status it receives on to
// the main window with "runtime://status".

import { closeCurrentWindow, invokeCommand } from '../bridge/bridge';
import { EVENTS, emitEvent } from '../bridge/events';
import { useWindowNotice, WindowNotice } from '../settings/WindowNotice';
import type { RuntimeDownloadStatus, RuntimeLogs } from '../types';
import { RuntimeDownloadDialog } from './RuntimeDownloadDialog';
import { RuntimeLogsDialog } from './RuntimeLogsDialog';

const closeWindow = () => void closeCurrentWindow();

export function RuntimeDownloadWindow() {
  const [notice, showNotice] = useWindowNotice();
  return (
    <div className="window-view runtime-download-window" data-view="runtime-download">
      <WindowNotice text={notice}>
        <RuntimeDownloadDialog
          open
          onClose={closeWindow}
          onProbe={() => invokeCommand<RuntimeDownloadStatus>('rvc_get_runtime_download_status', { probeRemote: true })}
          onStart={() => invokeCommand<RuntimeDownloadStatus>('rvc_start_runtime_download')}
          onStatusChange={(status) => void emitEvent(EVENTS.runtimeStatus, status)}
          onNotice={showNotice}
        />
      </WindowNotice>
    </div>
  );
}

export function RuntimeLogsWindow() {
  const [notice, showNotice] = useWindowNotice();
  return (
    <div className="window-view runtime-logs-window" data-view="runtime-logs">
      <WindowNotice text={notice}>
        <RuntimeLogsDialog
          open
          onClose={closeWindow}
          onRead={() => invokeCommand<RuntimeLogs>('rvc_read_runtime_logs')}
          onOpenDir={() => invokeCommand<string>('rvc_open_runtime_logs_dir')}
          onNotice={showNotice}
        />
      </WindowNotice>
    </div>
  );
}
