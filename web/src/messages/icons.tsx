// The kind icon of a notification.

import { Bell, Download, Puzzle } from 'lucide-react';
import type { NotificationKind } from './notifications';

export function KindIcon({ kind, size = 16 }: { kind: NotificationKind; size?: number }) {
  if (kind === 'software-update') return <Download size={size} aria-hidden="true" />;
  if (kind === 'plugin-update') return <Puzzle size={size} aria-hidden="true" />;
  return <Bell size={size} aria-hidden="true" />;
}
