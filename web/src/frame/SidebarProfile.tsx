// The sidebar's profile: avatar, name and the credit badges; a click opens the
// profile panel, which closes on a press outside it, Escape, or when the page
// or the window loses the focus.

import { ChevronDown } from 'lucide-react';
import { useCallback, useRef } from 'react';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import { useDismiss } from './dismiss';
import { useFrameStore } from './frameStore';
import { ProfilePanel } from './ProfilePanel';
import { formatCredits } from '../credits/creditRules';
import { useRemoteImage } from '../images/remoteImage';

export function SidebarProfile() {
  const displayName = useAuthStore((state) => state.displayName);
  const avatar = useRemoteImage(useAuthStore((state) => state.avatarUrl));
  const balance = useCreditStore((state) => state.account?.balance ?? null);
  const discount = useCreditStore((state) => state.account?.karaoke?.currentDiscountLabel || '原价');
  const open = useFrameStore((state) => state.profilePanelOpen);
  const setOpen = useFrameStore((state) => state.setProfilePanelOpen);
  const root = useRef<HTMLDivElement>(null);

  const close = useCallback(() => setOpen(false), [setOpen]);
  useDismiss(open, root, close, { onBlur: true });

  return (
    <div className="profile" ref={root} data-no-drag="">
      <button
        type="button"
        className={open ? 'profile-trigger open' : 'profile-trigger'}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span className="profile-trigger-main">
          <span className="avatar" aria-hidden="true">
            {avatar ? <img className="avatar-img" src={avatar} alt="" /> : <span>{(displayName || 'N').slice(0, 1)}</span>}
          </span>
          <span className="profile-copy">
            <span className="profile-name">{displayName || 'Nabric用户'}</span>
            <span className="profile-badges" data-tour="sidebar-credit">
              <span className="profile-badge profile-badge-credit">{balance === null ? '--' : formatCredits(balance)} 积分</span>
              <span className="profile-badge profile-badge-discount">{discount}</span>
            </span>
          </span>
        </span>
        <ChevronDown className="profile-chevron" size={16} aria-hidden="true" />
      </button>
      {open ? <ProfilePanel /> : null}
    </div>
  );
}
