// The sidebar's profile: avatar, name and the credit badges; a click opens the
// profile panel, which closes on a press outside it, Escape, or when the page
// or the window loses the focus.

import { ChevronDown } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useAuthStore } from '../stores/authStore';
import { useCreditStore } from '../stores/creditStore';
import { useFrameStore } from './frameStore';
import { ProfilePanel } from './ProfilePanel';
import { formatCredits } from '../credits/creditRules';

export function SidebarProfile() {
  const displayName = useAuthStore((state) => state.displayName);
  const avatarUrl = useAuthStore((state) => state.avatarUrl);
  const balance = useCreditStore((state) => state.account?.balance ?? null);
  const discount = useCreditStore((state) => state.account?.karaoke?.currentDiscountLabel || '原价');
  const open = useFrameStore((state) => state.profilePanelOpen);
  const setOpen = useFrameStore((state) => state.setProfilePanelOpen);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    window.addEventListener('blur', close);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', close);
    };
  }, [open, setOpen]);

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
            {avatarUrl ? <img className="avatar-img" src={avatarUrl} alt="" /> : <span>{(displayName || 'N').slice(0, 1)}</span>}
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
